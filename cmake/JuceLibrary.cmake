# JUCE is compiled once, into korvel_juce, which the plug-in, the tests, the
# benchmarks and the test plug-ins all link.
add_library(korvel_juce STATIC)

target_link_libraries(korvel_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_dsp
  PUBLIC
    juce::juce_recommended_config_flags
    juce::juce_recommended_lto_flags)

target_compile_definitions(korvel_juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1
  JUCE_PLUGINHOST_VST=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_USE_WINDOWS_MEDIA_FORMAT=0
  JUCE_USE_XRANDR=1
  JUCE_USE_XINERAMA=1
  JUCE_USE_XSHM=1
  JUCE_USE_XRENDER=1
  JUCE_USE_XCURSOR=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Consumers get the module include paths and the settings, but not the module
# sources again.
target_include_directories(korvel_juce INTERFACE
  $<TARGET_PROPERTY:korvel_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(korvel_juce INTERFACE
  $<TARGET_PROPERTY:korvel_juce,COMPILE_DEFINITIONS>)

find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVEL_SYS REQUIRED IMPORTED_TARGET freetype2 fontconfig libpng zlib libjpeg)
target_link_libraries(korvel_juce PUBLIC PkgConfig::KORVEL_SYS ${CMAKE_DL_LIBS} pthread rt)

# JUCE's own sources are not ours to warn about.
target_compile_options(korvel_juce PRIVATE -w)
