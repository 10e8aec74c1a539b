/*
 * Declares the binary contract between a CLAP host and plug-in as plain C structs, function tables
 * and id strings. A host starts at the plug-in entry, asks it for the factory by id, and creates a
 * plug-in that is itself a table of functions. Either side then asks the other for optional
 * extension tables by string id. Audio and events meet in the process struct, passed once per
 * block, with events as variable-sized records behind a common header. In a 64-bit C++ build,
 * static assertions at the end check the sizes and key offsets, so a layout change there stops
 * compilation.
 */
#pragma once

/*  The part of the CLAP 1.x plug-in ABI that Korvel uses, declared from the
    published interface. Field order, types and id strings must stay exactly
    as a host expects them: a host reads these structs by offset.
    Plain C, so that a test host can include it without JUCE. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- version ------------------------------------------------------------- */

typedef struct clap_version
{
    // Three 32-bit fields make 12 bytes. Structs that start with a version and go on with a
    // pointer therefore have 4 bytes of padding after it on 64-bit platforms.
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} clap_version_t;

#define CLAP_VERSION_MAJOR 1
#define CLAP_VERSION_MINOR 2
#define CLAP_VERSION_REVISION 0
// A brace list, so it can initialise a clap_version_t but cannot be assigned to one later in C.
#define CLAP_VERSION_INIT { CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION }

/* Any 1.x is compatible with any other 1.x. */
static inline bool clap_version_is_compatible (clap_version_t v) { return v.major >= 1; }

/* ---- common ---------------------------------------------------------------- */

typedef uint32_t clap_id;
// The largest 32-bit value is reserved to mean "no id", so no port or timer may use it as its own.
#define CLAP_INVALID_ID UINT32_MAX
// Names of this size are stored inside the port structs, terminator included. Changing it would
// move the fields behind them: flags in the audio port info sits at 4 + 256 = 260.
#define CLAP_NAME_SIZE 256

/* ---- host ------------------------------------------------------------------ */

typedef struct clap_host
{
    // The host fills this struct and the plug-in calls back through it. Each function takes the
    // host pointer as its first argument, since C has no object to carry it.
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // Returns a table to be cast to the type that belongs to the id, or NULL when the host lacks
    // that extension, so the result needs a check before use.
    const void* (*get_extension) (const struct clap_host* host, const char* extension_id);
    void (*request_restart) (const struct clap_host* host);
    void (*request_process) (const struct clap_host* host);
    // Asks for a later call of the plug-in's on_main_thread. It is the way for another thread to
    // hand work to the main thread.
    void (*request_callback) (const struct clap_host* host);
} clap_host_t;

/* ---- events ---------------------------------------------------------------- */

typedef struct clap_event_header
{
    // Each event struct begins with this header, so a pointer to it can be cast to the full event
    // once space and type are known. The size lets a reader skip or copy an event whose type it
    // does not know.
    uint32_t size;  /* whole event, header included */
    uint32_t time;  /* sample offset in the block */
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
} clap_event_header_t;

// Type numbers have meaning only within their space. Check space_id against this value before
// comparing type with the constants below, or an event from another space could be misread.
#define CLAP_CORE_EVENT_SPACE_ID 0

// Bit values, combined with OR in the header's flags field.
enum clap_event_flags
{
    CLAP_EVENT_IS_LIVE = 1 << 0,
    CLAP_EVENT_DONT_RECORD = 1 << 1,
};

// These numbers cross the binary boundary, so each is written out: adding or moving a line cannot
// shift the others. They are plain values, not bits.
enum
{
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

/* note_id, port_index, channel and key may be -1: a wildcard. */
typedef struct clap_event_note
{
    // The 16-byte header is followed by note_id at 16, then three 16-bit fields at 20, 22 and 24.
    // Padding up to 32 aligns the double, for 40 bytes in all.
    clap_event_header_t header;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity; /* 0..1 */
} clap_event_note_t;

typedef struct clap_event_midi
{
    clap_event_header_t header;
    uint16_t port_index;
    // A short MIDI message stored in the event itself: a status byte and up to two data bytes. The
    // struct is padded from 21 to 24 bytes.
    uint8_t data[3];
} clap_event_midi_t;

typedef struct clap_event_midi_sysex
{
    clap_event_header_t header;
    uint16_t port_index;
    // The bytes lie outside the event, so copying the struct copies only the pointer. Code that
    // needs the data after the call must copy the buffer too.
    const uint8_t* buffer;
    // Length of the buffer in bytes, distinct from header.size, which covers only this struct.
    uint32_t size;
} clap_event_midi_sysex_t;

/* Fixed point: 1 << 31 units per beat or per second. */
typedef int64_t clap_beattime;
// Beat 2.5 is stored as 2.5 * 2147483648 = 5368709120, which already exceeds 32 bits. Divide by
// the factor as a double to get the fraction back.
typedef int64_t clap_sectime;
// The LL suffix makes the shift 64 bits wide. In a 32-bit int, 1 << 31 would not fit.
#define CLAP_BEATTIME_FACTOR (1LL << 31)
#define CLAP_SECTIME_FACTOR (1LL << 31)

// The first four bits tell which groups of fields in the transport event hold usable values, the
// others describe the playing state. A reader must test the matching bit before it uses a tempo,
// position or time signature.
enum clap_transport_flags
{
    CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

typedef struct clap_event_transport
{
    clap_event_header_t header;
    // Separate from header.flags, which carries the live and record bits. This one takes the
    // transport flags above.
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;     /* bpm */
    double tempo_inc; /* per sample */
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number; /* first bar is 0 */
    uint16_t tsig_num;
    uint16_t tsig_denom;
} clap_event_transport_t;

// A list seen only through two functions, so its storage stays the owner's affair. Read indices 0
// to size - 1 with get; events differ in length, so stepping a pointer from one to the next does
// not work.
typedef struct clap_input_events
{
    void* ctx;
    uint32_t (*size) (const struct clap_input_events* list);
    const clap_event_header_t* (*get) (const struct clap_input_events* list, uint32_t index);
} clap_input_events_t;

typedef struct clap_output_events
{
    void* ctx;
    // May return false when the event is not accepted, so the caller must not assume that it
    // arrived. The list is const here because the changeable part sits behind ctx.
    bool (*try_push) (const struct clap_output_events* list, const clap_event_header_t* event);
} clap_output_events_t;

/* ---- audio buffers and process ------------------------------------------- */

typedef struct clap_audio_buffer
{
    // Channel pointers, indexed by channel and then by sample. The block uses either the 32-bit or
    // the 64-bit set, so check which one is present before following it.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit n set means channel n holds one value for the whole block, so mask 3 marks both channels
    // of a stereo buffer. It is a hint only: the samples must still be filled in.
    uint64_t constant_mask;
} clap_audio_buffer_t;

enum
{
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};
// A fixed-width integer rather than the enum, since the size of an enum is left to the compiler
// and this value crosses the binary boundary.
typedef int32_t clap_process_status;

// All that one block needs, valid for the duration of the process call. Inputs are const while
// outputs are not, as the plug-in also writes the constant_mask of its outputs.
typedef struct clap_process
{
    int64_t steady_time; /* -1 when unknown */
    // Frames per channel in this block. Event times are offsets that must lie below it: a block of
    // 512 has times 0 to 511.
    uint32_t frames_count;
    const clap_event_transport_t* transport; /* NULL when the host gives none */
    const clap_audio_buffer_t* audio_inputs;
    clap_audio_buffer_t* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t* in_events;
    const clap_output_events_t* out_events;
} clap_process_t;

/* ---- plug-in ---------------------------------------------------------------- */

typedef struct clap_plugin_descriptor
{
    // Version of the interface the plug-in was built for. The version string further down is the
    // product's own.
    clap_version_t clap_version;
    // The key a host passes to create_plugin and stores in its projects, so changing it makes
    // saved projects lose the plug-in.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features; /* NULL-terminated */
} clap_plugin_descriptor_t;

// The usual order is init, activate, start_processing, any number of process calls, then
// stop_processing, deactivate and destroy. The sample rate and block limits given to activate hold
// until deactivate, so buffers can be allocated there and not in process.
typedef struct clap_plugin
{
    const clap_plugin_descriptor_t* desc;
    // Left to the plug-in, typically a pointer to its own object. The functions below are plain C,
    // so this is how they find their instance.
    void* plugin_data;
    bool (*init) (const struct clap_plugin* plugin);
    void (*destroy) (const struct clap_plugin* plugin);
    bool (*activate) (const struct clap_plugin* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
    void (*deactivate) (const struct clap_plugin* plugin);
    bool (*start_processing) (const struct clap_plugin* plugin);
    void (*stop_processing) (const struct clap_plugin* plugin);
    void (*reset) (const struct clap_plugin* plugin);
    clap_process_status (*process) (const struct clap_plugin* plugin, const clap_process_t* process);
    const void* (*get_extension) (const struct clap_plugin* plugin, const char* id);
    void (*on_main_thread) (const struct clap_plugin* plugin);
} clap_plugin_t;

// Features are matched as text. They go into the descriptor's list, which has to end with NULL.
#define CLAP_PLUGIN_FEATURE_INSTRUMENT "instrument"
#define CLAP_PLUGIN_FEATURE_SYNTHESIZER "synthesizer"
#define CLAP_PLUGIN_FEATURE_STEREO "stereo"

/* ---- factory and entry ------------------------------------------------------ */

#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

// Listing and creating are separate steps: a host can read the descriptors by index, from 0 to the
// count less one, without making an instance. Creation goes by id, not by index.
typedef struct clap_plugin_factory
{
    uint32_t (*get_plugin_count) (const struct clap_plugin_factory* factory);
    const clap_plugin_descriptor_t* (*get_plugin_descriptor) (const struct clap_plugin_factory* factory, uint32_t index);
    const clap_plugin_t* (*create_plugin) (const struct clap_plugin_factory* factory, const clap_host_t* host, const char* plugin_id);
} clap_plugin_factory_t;

// The first thing a host finds in the binary, before any plug-in exists. Its init must succeed
// before get_factory is used, and deinit comes after the plug-ins are gone.
typedef struct clap_plugin_entry
{
    clap_version_t clap_version;
    bool (*init) (const char* plugin_path);
    void (*deinit) (void);
    // Untyped because one entry can serve several kinds of factory. Compare the id by content and
    // return NULL for one that is not known.
    const void* (*get_factory) (const char* factory_id);
} clap_plugin_entry_t;

/* ---- streams ---------------------------------------------------------------- */

/* read and write return the bytes moved, 0 at the end of a stream, -1 on error. */
typedef struct clap_istream
{
    void* ctx;
    // May move fewer bytes than asked, so a reader has to loop: 1000 bytes can arrive as 400, 400
    // and 200, then 0 for the end.
    int64_t (*read) (const struct clap_istream* stream, void* buffer, uint64_t size);
} clap_istream_t;

typedef struct clap_ostream
{
    void* ctx;
    // Can also take only part of the data. The writer must go on from the first byte not yet taken
    // until all is written.
    int64_t (*write) (const struct clap_ostream* stream, const void* buffer, uint64_t size);
} clap_ostream_t;

/* ---- extension: audio ports ------------------------------------------------- */

#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
// Port types are strings, so compare their characters. The two sides can hold the same text at
// different addresses.
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

// Bits for the flags field below, describing the port's role and the sample sizes it can take.
enum
{
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

typedef struct clap_audio_port_info
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // Id of the port on the other side that may share the same buffer, or CLAP_INVALID_ID when
    // there is none.
    clap_id in_place_pair;
} clap_audio_port_info_t;

typedef struct clap_plugin_audio_ports
{
    uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    // The caller provides info and the plug-in fills it. Inputs and outputs are indexed
    // separately, each from 0, and false means that there is no such port.
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_audio_port_info_t* info);
} clap_plugin_audio_ports_t;

/* ---- extension: note ports -------------------------------------------------- */

#define CLAP_EXT_NOTE_PORTS "clap.note-ports"

// Bits, so that one port can announce several dialects: CLAP and MIDI together give 1 + 2 = 3.
enum clap_note_dialect
{
    CLAP_NOTE_DIALECT_CLAP = 1 << 0,
    CLAP_NOTE_DIALECT_MIDI = 1 << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,
};

typedef struct clap_note_port_info
{
    clap_id id;
    uint32_t supported_dialects;
    // One single bit, and one that is also set in supported_dialects.
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
} clap_note_port_info_t;

typedef struct clap_plugin_note_ports
{
    uint32_t (*count) (const clap_plugin_t* plugin, bool is_input);
    bool (*get) (const clap_plugin_t* plugin, uint32_t index, bool is_input, clap_note_port_info_t* info);
} clap_plugin_note_ports_t;

/* ---- extension: latency ----------------------------------------------------- */

#define CLAP_EXT_LATENCY "clap.latency"

// Reported in samples, so the time it stands for depends on the sample rate: 480 samples are 10 ms
// at 48 kHz.
typedef struct clap_plugin_latency
{
    uint32_t (*get) (const clap_plugin_t* plugin);
} clap_plugin_latency_t;

/* May only be called while the plug-in activates; when active, ask for a restart. */
typedef struct clap_host_latency
{
    void (*changed) (const clap_host_t* host);
} clap_host_latency_t;

/* ---- extension: tail -------------------------------------------------------- */

#define CLAP_EXT_TAIL "clap.tail"

typedef struct clap_plugin_tail
{
    uint32_t (*get) (const clap_plugin_t* plugin); /* samples; INT32_MAX is infinite */
} clap_plugin_tail_t;

/* ---- extension: state ------------------------------------------------------- */

#define CLAP_EXT_STATE "clap.state"

// The state is an opaque run of bytes to the host. Both calls go through streams that may move
// partial amounts, and return false when the state could not be written or restored.
typedef struct clap_plugin_state
{
    bool (*save) (const clap_plugin_t* plugin, const clap_ostream_t* stream);
    bool (*load) (const clap_plugin_t* plugin, const clap_istream_t* stream);
} clap_plugin_state_t;

typedef struct clap_host_state
{
    // Tells the host that the state differs from what it last saved, so that it knows the project
    // needs saving.
    void (*mark_dirty) (const clap_host_t* host);
} clap_host_state_t;

/* ---- extension: gui --------------------------------------------------------- */

#define CLAP_EXT_GUI "clap.gui"
#define CLAP_WINDOW_API_WIN32 "win32"
#define CLAP_WINDOW_API_COCOA "cocoa"
#define CLAP_WINDOW_API_X11 "x11"
#define CLAP_WINDOW_API_WAYLAND "wayland"

// Plain pointer types stand in for the native handles, so the header needs no window system
// headers. An X11 window is a number and not a pointer, hence unsigned long.
typedef void* clap_hwnd;
typedef void* clap_nsview;
typedef unsigned long clap_xwnd;

typedef struct clap_window
{
    // Says which member of the union is valid, so it must be compared with the ids above before a
    // handle is read.
    const char* api;
    union
    {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void* ptr;
    };
} clap_window_t;

typedef struct clap_gui_resize_hints
{
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    // Of use only while preserve_aspect_ratio is true. The pair is a ratio and not a size in
    // pixels: 16 and 9, for example.
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

// create comes first and destroy last; sizing, parenting and showing apply to a created window. An
// embedded window is given its place with set_parent, a floating one is tied to its owner with
// set_transient.
typedef struct clap_plugin_gui
{
    bool (*is_api_supported) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api) (const clap_plugin_t* plugin, const char** api, bool* is_floating);
    bool (*create) (const clap_plugin_t* plugin, const char* api, bool is_floating);
    void (*destroy) (const clap_plugin_t* plugin);
    bool (*set_scale) (const clap_plugin_t* plugin, double scale);
    bool (*get_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize) (const clap_plugin_t* plugin);
    bool (*get_resize_hints) (const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    // Takes a proposed size and changes it through the pointers to the nearest one that the
    // plug-in can show. It does not resize; set_size does that.
    bool (*adjust_size) (const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size) (const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    bool (*set_parent) (const clap_plugin_t* plugin, const clap_window_t* window);
    bool (*set_transient) (const clap_plugin_t* plugin, const clap_window_t* window);
    void (*suggest_title) (const clap_plugin_t* plugin, const char* title);
    bool (*show) (const clap_plugin_t* plugin);
    bool (*hide) (const clap_plugin_t* plugin);
} clap_plugin_gui_t;

typedef struct clap_host_gui
{
    void (*resize_hints_changed) (const clap_host_t* host);
    // A true result means the host accepts the request, so the plug-in should not count on its
    // size having changed before that.
    bool (*request_resize) (const clap_host_t* host, uint32_t width, uint32_t height);
    bool (*request_show) (const clap_host_t* host);
    bool (*request_hide) (const clap_host_t* host);
    void (*closed) (const clap_host_t* host, bool was_destroyed);
} clap_host_gui_t;

/* ---- extension: timer support ----------------------------------------------- */

#define CLAP_EXT_TIMER_SUPPORT "clap.timer-support"

typedef struct clap_plugin_timer_support
{
    void (*on_timer) (const clap_plugin_t* plugin, clap_id timer_id);
} clap_plugin_timer_support_t;

typedef struct clap_host_timer_support
{
    // The host chooses the id and writes it through timer_id. The plug-in keeps it, to tell its
    // timers apart in on_timer and to unregister them.
    bool (*register_timer) (const clap_host_t* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer) (const clap_host_t* host, clap_id timer_id);
} clap_host_timer_support_t;

/* ---- extension: posix fd support -------------------------------------------- */

#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"

enum
{
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
// Fixed at 32 bits for the same reason as the process status. It holds any combination of the
// three bits above.
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support
{
    void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support
{
    // The descriptor itself identifies the registration, so there is no separate id. Unregister it
    // before closing it, as the system can hand the same number to another file.
    bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (*unregister_fd) (const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;

#ifdef __cplusplus
} // extern "C"

// The LP64 layout a host compiled from the published headers sees.
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert (sizeof (clap_version_t) == 12);
// The 12-byte version is padded to 16, then five pointers of 8 bytes put get_extension at 16 + 40
// = 56. With pointers of 4 bytes these sums differ, hence the condition around the assertions.
static_assert (sizeof (clap_host_t) == 88 && offsetof (clap_host_t, host_data) == 16 && offsetof (clap_host_t, get_extension) == 56);
static_assert (sizeof (clap_event_header_t) == 16 && offsetof (clap_event_header_t, type) == 10);
static_assert (sizeof (clap_event_note_t) == 40 && offsetof (clap_event_note_t, key) == 24 && offsetof (clap_event_note_t, velocity) == 32);
static_assert (sizeof (clap_event_midi_t) == 24 && offsetof (clap_event_midi_t, data) == 18);
static_assert (sizeof (clap_event_midi_sysex_t) == 40 && offsetof (clap_event_midi_sysex_t, buffer) == 24);
// flags ends at 20 and is padded to 24 for the first 64-bit position. The nine 8-byte fields from
// there end at 96, where bar_number begins.
static_assert (sizeof (clap_event_transport_t) == 104 && offsetof (clap_event_transport_t, song_pos_beats) == 24
               && offsetof (clap_event_transport_t, tempo) == 40 && offsetof (clap_event_transport_t, bar_start) == 88
               && offsetof (clap_event_transport_t, bar_number) == 96 && offsetof (clap_event_transport_t, tsig_denom) == 102);
static_assert (sizeof (clap_audio_buffer_t) == 32 && offsetof (clap_audio_buffer_t, constant_mask) == 24);
// frames_count ends at 12, so 4 bytes of padding come before the transport pointer. The two 32-bit
// counts at 40 and 44 fill 8 bytes and leave in_events aligned at 48.
static_assert (sizeof (clap_process_t) == 64 && offsetof (clap_process_t, transport) == 16
               && offsetof (clap_process_t, audio_inputs_count) == 40 && offsetof (clap_process_t, in_events) == 48);
static_assert (sizeof (clap_plugin_descriptor_t) == 88 && offsetof (clap_plugin_descriptor_t, id) == 16
               && offsetof (clap_plugin_descriptor_t, features) == 80);
static_assert (sizeof (clap_plugin_t) == 96 && offsetof (clap_plugin_t, process) == 72 && offsetof (clap_plugin_t, on_main_thread) == 88);
static_assert (sizeof (clap_plugin_entry_t) == 40 && offsetof (clap_plugin_entry_t, init) == 16);
static_assert (sizeof (clap_audio_port_info_t) == 288 && offsetof (clap_audio_port_info_t, flags) == 260
               && offsetof (clap_audio_port_info_t, port_type) == 272 && offsetof (clap_audio_port_info_t, in_place_pair) == 280);
static_assert (sizeof (clap_note_port_info_t) == 268 && offsetof (clap_note_port_info_t, name) == 12);
static_assert (sizeof (clap_window_t) == 16 && offsetof (clap_window_t, x11) == 8);
static_assert (sizeof (clap_gui_resize_hints_t) == 12 && offsetof (clap_gui_resize_hints_t, aspect_ratio_width) == 4);
// These tables hold function pointers only, so the size confirms the number of entries. Their
// order is not covered by this check and has to be kept in the declarations.
static_assert (sizeof (clap_plugin_gui_t) == 15 * sizeof (void*));
static_assert (sizeof (clap_host_gui_t) == 5 * sizeof (void*));
static_assert (sizeof (clap_host_posix_fd_support_t) == 3 * sizeof (void*));
#endif
#endif
