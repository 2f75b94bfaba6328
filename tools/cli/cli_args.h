// Command line of zelkalac: the three commands, their options, and the usage text.
#pragma once

#include "tools/output/sample_format.h"

#include <stdint.h>

#include <string>
#include <vector>

enum class Command { None, Decode, Info, Test, Help, Version, ListOptions };

// How much the tool says on standard error besides its errors.
enum class Verbosity { Quiet, Normal, Verbose };

// How the stream is made from INPUT.
enum class Source {
    Default, // path for files, url for http:// and https://, memory for "-"
    Path,    // ZELK_ALAC_StreamCreateFile with a path
    Memory,  // the whole input read into memory, then ZELK_ALAC_StreamCreateFile
    Procs,   // ZELK_ALAC_StreamCreateFileUser over the tool's own file procedures
    Url,     // ZELK_ALAC_StreamCreateURL
    Host,    // the host's own creation path, with the plug-in loaded by ZELK_PluginLoad
};

// Where one INPUT comes from, resolved once from its text and --source when
// the command line is read; the tool's parts read this record rather than
// look at the text again.
struct InputSource {
    std::string name;           // as given: a path, "-" or an http(s):// URL
    Source kind = Source::Path; // how its stream is made; never Source::Default
    bool standardInput = false; // name is "-"
    bool url = false;           // name begins with http:// or https://
};

enum class Progress { Auto, Always, Never };

// A place in the stream given on the command line: a time, [[hh:]mm:]ss[.fff],
// or a count of samples per channel (frames), written with a trailing "s".
struct TimePoint {
    bool set = false;
    bool frames = false;   // whole is a frame count; fraction and digits are 0
    uint64_t whole = 0;    // seconds (all of hh, mm and ss together), or frames
    uint64_t fraction = 0; // the decimals of the seconds, as an integer ...
    uint32_t digits = 0;   // ... of this many digits (at most 9; further ones are dropped)
    bool fromEnd = false;  // "-TIME" (--end only): counted back from the stream's end
    std::string text;      // as given, for messages
};

// The frame that holds the point at rate frames per second (a time rounds
// down to the frame it falls in). Saturates at UINT64_MAX.
uint64_t FrameAt(const TimePoint &point, uint32_t rate);
// The frame of an --end point in a stream of frames frames: FrameAt, or for
// "-TIME" that many frames before the end (0 when it is longer than the stream).
uint64_t EndFrameAt(const TimePoint &point, uint32_t rate, uint64_t frames);

struct Options {
    Command command = Command::None;
    std::string input;                // a path, "-" for standard input, or an http(s):// URL
    std::vector<std::string> inputs;  // every INPUT in command-line order; input is the first
    InputSource source;               // input's source
    std::vector<InputSource> sources; // one per entry of inputs, in the same order
    std::string output;               // empty: derived from input; "-": standard output
    std::string outDir;               // --out-dir: every output goes there; empty: beside its input
    unsigned jobs = 0; // -j: inputs (or ranges of one input) decoded at once; 0: one per processor
    SampleFormat sampleFormat = SampleFormat::Default; // --format, --float (f32)
    bool force = false;                                // -f: replace an existing output
    bool noTags = false;                               // --no-tags: no LIST/INFO chunk in the WAV
    bool raw = false;
    bool json = false;
    bool keepPartial = false;              // keep the output of a stream that ended early
    Source sourceOption = Source::Default; // --source; Default: chosen by each input
    bool seek = false;
    double seekSeconds = 0; // finite and >= 0 when seek is set; the packet's start
    TimePoint start;        // --start: the first frame written
    TimePoint end;          // --end: the frame after the last one written
    std::string plugin;     // --plugin PATH for --source host; empty: search
    Progress progress = Progress::Auto;
    bool md5 = false; // --md5: print the MD5 of the decoded audio as FLAC stores it
    Verbosity verbosity = Verbosity::Normal; // -q, -v
    std::string exportCover;     // --export-cover FILE: the first cover is written there
    bool noCover = false;        // --no-cover: the "id3 " chunk carries no picture
    bool preserveModtime = true; // the output gets the input's modification time
};

// Every spelling of every option, for the manual page's check (--list-options).
std::vector<std::string> OptionNames();

// Parses argv. On a usage error returns false with a one-line message in error.
bool ParseArguments(int argc, char **argv, Options &options, std::string &error);

// The source that will really be used for input under --source given.
InputSource ResolveInputSource(const std::string &input, Source given);
const char *SourceName(Source source);

// The options of a run of the input at index of options.inputs alone: input,
// inputs, source and sources name that one input.
Options OptionsForInput(const Options &options, size_t index);

// The output path that decode uses when -o is not given: beside the input, or
// in --out-dir under the input's name.
std::string DefaultOutputPath(const Options &options);

// The largest -j accepted.
const unsigned kMaxJobs = 1024;

const char *UsageText();
