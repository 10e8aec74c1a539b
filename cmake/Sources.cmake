# Everything of ours except the CLAP layer, in one library that the plug-in,
# the tests and the benchmarks link.
file(GLOB_RECURSE KORVEL_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/engine/*.cpp
  ${CMAKE_SOURCE_DIR}/rack/*.cpp
  ${CMAKE_SOURCE_DIR}/dsp/*.cpp
  ${CMAKE_SOURCE_DIR}/sets/*.cpp
  ${CMAKE_SOURCE_DIR}/link/*.cpp
  ${CMAKE_SOURCE_DIR}/ui/*.cpp)

add_library(korvel_core STATIC ${KORVEL_CORE_SOURCES})
target_include_directories(korvel_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(korvel_core PUBLIC korvel_juce korvel_resources)
target_compile_options(korvel_core PRIVATE ${KORVEL_WARNINGS})
