// Command line of zelkalac: the two commands, their options, and the usage text.
#pragma once

#include <string>
#include <vector>

enum class Command { None, Decode, Info, Help, Version };

// How the stream is made from INPUT.
enum class Source {
    Default, // path for files, url for http:// and https://, memory for "-"
    Path,    // ZELK_ALAC_StreamCreateFile with a path
    Memory,  // the whole input read into memory, then ZELK_ALAC_StreamCreateFile
    Procs,   // ZELK_ALAC_StreamCreateFileUser over the tool's own file procedures
    Url,     // ZELK_ALAC_StreamCreateURL
    Host,    // the host's own creation path, with the plug-in loaded by ZELK_PluginLoad
};

enum class Progress { Auto, Always, Never };

struct Options {
    Command command = Command::None;
    std::string input;               // a path, "-" for standard input, or an http(s):// URL
    std::vector<std::string> inputs; // every INPUT in command-line order; input is the first
    std::string output;              // empty: derived from input; "-": standard output
    std::string outDir;              // --out-dir: every output goes there; empty: beside its input
    unsigned jobs = 0; // -j: inputs (or ranges of one input) decoded at once; 0: one per processor
    bool floatOutput = false;
    bool raw = false;
    bool json = false;
    bool keepPartial = false; // keep the output of a stream that ended early
    Source source = Source::Default;
    bool seek = false;
    double seekSeconds = 0; // finite and >= 0 when seek is set
    std::string plugin;     // --plugin PATH for --source host; empty: search
    Progress progress = Progress::Auto;
};

// Parses argv. On a usage error returns false with a one-line message in error.
bool ParseArguments(int argc, char **argv, Options &options, std::string &error);

// The source that will really be used for the options' input.
Source ResolveSource(const Options &options);
const char *SourceName(Source source);
bool IsUrl(const std::string &input);

// The output path that decode uses when -o is not given: beside the input, or
// in --out-dir under the input's name.
std::string DefaultOutputPath(const Options &options);

// The largest -j accepted.
const unsigned kMaxJobs = 1024;

const char *UsageText();
