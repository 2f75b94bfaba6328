/*
 * Turns the command line into an Options value, or into a message about the first thing found
 * wrong with it. ParseArguments takes the command word, lets ReadWord look up the later words in
 * the kOptionSpecs table and run the handler found there, then checks the rules between options
 * and finally resolves where the inputs are read from. The order matters, since the later steps
 * rely on a known command and at least one input. The remaining functions serve callers once
 * parsing is done: they turn time points into frame numbers, narrow the options to one input and
 * derive a default output path.
 */
#include "tools/cli/cli_args.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Matches the whole word, case included, and leaves source untouched when nothing fits.
// Source::Default has no spelling here, so it cannot be asked for with --source.
bool ParseSource(const std::string &text, Source &source) {
    static const struct {
        const char *name;
        Source source;
    } kSources[] = {{"path", Source::Path},
                    {"memory", Source::Memory},
                    {"procs", Source::Procs},
                    {"url", Source::Url},
                    {"host", Source::Host}};
    for (const auto &entry : kSources) {
        if (text == entry.name) {
            source = entry.source;
            return true;
        }
    }
    return false;
}

// A count of workers: 1 to kMaxJobs, in plain decimal digits.
bool ParseJobs(const std::string &text, unsigned &jobs) {
    // Four digits keep value at 9999 or below, so the loop cannot overflow before the range check.
    // Leading zeros count towards the length: "0001" gives 1, "00001" is refused. jobs is written
    // only on success.
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        // The cast matters: isdigit is undefined for a negative char, which a byte of a non-ASCII
        // character can be.
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > kMaxJobs) return false;
    jobs = value;
    return true;
}

// A plain non-negative decimal number of seconds ("12", "1.5", "0.25").
[[maybe_unused]] bool ParseSeconds(const std::string &text, double &seconds) {
    // strtod alone would also take leading blanks, a sign, "inf" and "nan"; the test of the first
    // character shuts them out.
    if (text.empty() || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return false;
    char *end = nullptr;
    seconds = strtod(text.c_str(), &end);
    // end must stand on the final NUL, so "12x" fails, and so does a lone ".", where strtod
    // converts nothing. isfinite refuses a number too large for a double. seconds has been
    // overwritten by then, even when the result is false.
    return end && *end == '\0' && isfinite(seconds) && seconds >= 0;
}

// Decimal digits only, at most 18 of them (so that the value fits with room).
bool ParseDigits(const std::string &text, uint64_t &value) {
    // 18 digits reach at most 10^18 - 1, which is below 2^63. value is built up in place, so after
    // a bad character it holds the digits that came before it.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// [[hh:]mm:]ss[.fff] or a frame count with a trailing "s" ("66150s").
bool ParseTimePoint(const std::string &given, TimePoint &point) {
    // Starting from a fresh TimePoint makes a repeated --start or --end replace the earlier one as
    // a whole. text keeps the word as typed, sign included, for the messages.
    point = TimePoint();
    point.text = given;
    // "-TIME": counted back from the end (--end only).
    const bool fromEnd = given.size() > 1 && given[0] == '-';
    const std::string text = fromEnd ? given.substr(1) : given;
    point.fromEnd = fromEnd;
    // A frame count takes neither colons nor decimals: "66150s" gives whole = 66150, while "1.5s"
    // fails in ParseDigits. A lone "s" is too short for this branch and is refused further down as
    // a field without digits.
    if (text.size() > 1 && text.back() == 's') {
        point.frames = true;
        point.set = ParseDigits(text.substr(0, text.size() - 1), point.whole);
        return point.set;
    }
    std::string rest = text, decimals;
    const size_t dot = rest.find('.');
    if (dot != std::string::npos) {
        decimals = rest.substr(dot + 1);
        rest.erase(dot);
        // Digits have to follow the dot, so "1." and "1.2.3" end here; for the second, decimals is
        // "2.3", which still contains a dot.
        if (decimals.empty() || decimals.find_first_not_of("0123456789") != std::string::npos)
            return false;
    }
    // Up to three fields separated by ':'; minutes and seconds below 60 after a field.
    uint64_t fields[3] = {0, 0, 0};
    size_t count = 0, from = 0;
    for (;;) {
        const size_t colon = rest.find(':', from);
        const std::string field =
            rest.substr(from, colon == std::string::npos ? colon : colon - from);
        // count is tested before it indexes fields, so the fourth field of "1:2:3:4" is refused
        // and not written past the array. An empty field, as in "1::2" or before the dot of ".5",
        // fails in ParseDigits.
        if (count == 3 || !ParseDigits(field, fields[count])) return false;
        ++count;
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // The first field is exempt, whatever its unit: "90:00" stands for 5400 seconds, while "1:90"
    // is refused.
    for (size_t k = 1; k < count; ++k)
        if (fields[k] >= 60) return false;
    // Each step moves the earlier fields up by a factor of 60: "1:02:03" runs through 1, 62 and
    // 3723.
    uint64_t seconds = 0;
    for (size_t k = 0; k < count; ++k)
        seconds = seconds * 60 + fields[k];
    // Decimals past the ninth are cut off, not rounded. digits and fraction belong together:
    // "1.05" gives digits = 2 and fraction = 5, that is 5 / 10^2, so the leading zero is not lost.
    if (decimals.size() > 9) decimals.erase(9);
    point.whole = seconds;
    point.digits = static_cast<uint32_t>(decimals.size());
    if (!decimals.empty() && !ParseDigits(decimals, point.fraction)) return false;
    point.set = true;
    return true;
}

// The commands an option belongs to: a set of these bits.
enum : unsigned { InDecode = 1, InInfo = 2, InTest = 4, InAll = 7 };

const char *CommandName(Command command) {
    switch (command) {
    case Command::Decode:
        return "decode";
    case Command::Info:
        return "info";
    case Command::Test:
        return "test";
    default:
        return "";
    }
}

// Zero marks a command that takes no options and no inputs; ParseArguments stops reading when it
// sees it. A new command that does take options needs its own bit here and in InAll, and an entry
// in the loop of CommandList.
unsigned CommandBit(Command command) {
    switch (command) {
    case Command::Decode:
        return InDecode;
    case Command::Info:
        return InInfo;
    case Command::Test:
        return InTest;
    default:
        return 0;
    }
}

// "decode", "decode and test", "decode, info and test".
std::string CommandList(unsigned commands) {
    std::vector<std::string> names;
    for (Command command : {Command::Decode, Command::Info, Command::Test})
        if (commands & CommandBit(command)) names.push_back(CommandName(command));
    std::string out;
    // The separator depends on the position. With InDecode | InTest there are two names, so the
    // second is also the last and gets " and " before it; only a list of three reaches the comma.
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

// What an option takes from the command line.
enum class Takes {
    Nothing, // a switch: "--opt=VALUE" is refused
    Value,   // "--opt VALUE" or "--opt=VALUE"
    Ignored, // nothing; a value given as "--opt=VALUE" is let pass unread
};

// What reading the words after the command keeps besides the options.
struct WordsRead {
    bool optionsEnded = false; // after "--": every further word is an input
    bool finished = false;     // the parse ends here, successfully (--help)
};

// One option of the command line.
struct OptionSpec {
    const char *names[3]; // the spellings; unused ones are null
    Takes takes;
    unsigned commands;     // InDecode, InInfo, InTest: where it may be given
    bool attached;         // the value may follow names[0] in the same word ("-j8")
    const char *valueName; // the option's name in "needs a value"; null: as given
    // Applies the option (arg as given, value when it takes one); on a bad
    // value returns false with the message in error.
    bool (*apply)(const std::string &arg, const std::string &value, Options &options,
                  std::string &error, WordsRead &words);
};

// FindOption searches this table from the top, and OptionNames lists it in the same order. The
// handlers capture nothing, which lets the lambdas convert to the plain function pointer in apply;
// what they change reaches them by reference. Where two options write the same field, as --float
// and --format or -q and -v do, the last one on the command line wins.
const OptionSpec kOptionSpecs[] = {
    {{"-j", "--jobs"},
     Takes::Value,
     InDecode | InTest,
     true,
     "-j",
     [](const std::string &, const std::string &value, Options &options, std::string &error,
        WordsRead &) {
         if (ParseJobs(value, options.jobs)) return true;
         error = "-j needs a number of workers from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                 value + "'";
         return false;
     }},
    {{"--out-dir"},
     Takes::Value,
     InDecode,
     false,
     "--out-dir",
     [](const std::string &, const std::string &value, Options &options, std::string &error,
        WordsRead &) {
         // An empty outDir is how DefaultOutputPath and CheckCombinations tell that the option was
         // not given, so "--out-dir=" has to be refused here or it would be silently ignored.
         if (value.empty()) {
             error = "option --out-dir needs a directory";
             return false;
         }
         options.outDir = value;
         return true;
     }},
    {{"--help", "-h"},
     Takes::Ignored,
     InAll,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &,
        WordsRead &words) {
         options.command = Command::Help; // the usage text is wanted: nothing else matters
         // Ends the loop in ParseArguments before the checks that need an input, so "decode
         // --help" succeeds without one. Words are read from left to right, so a bad option in
         // front of --help still fails.
         words.finished = true;
         return true;
     }},
    {{"--"},
     Takes::Ignored,
     InAll,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &, std::string &, WordsRead &words) {
         words.optionsEnded = true;
         return true;
     }},
    {{"-o", "--output"},
     Takes::Value,
     InDecode,
     false,
     "-o",
     [](const std::string &, const std::string &value, Options &options, std::string &error,
        WordsRead &) {
         // As with --out-dir, an empty string means that the option was not given.
         if (value.empty()) {
             error = "option -o needs a file name";
             return false;
         }
         options.output = value;
         return true;
     }},
    {{"--float"},
     Takes::Nothing,
     InDecode | InInfo,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.sampleFormat = SampleFormat::F32;
         return true;
     }},
    {{"--format"},
     Takes::Value,
     InDecode,
     false,
     "--format",
     [](const std::string &, const std::string &value, Options &options, std::string &error,
        WordsRead &) {
         if (ParseSampleFormat(value.c_str(), options.sampleFormat)) return true;
         error = "unknown sample format '" + value + "' (s16, s24, s32, f32 or default)";
         return false;
     }},
    {{"-f", "--force", "-y"},
     Takes::Nothing,
     InDecode,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.force = true;
         return true;
     }},
    {{"--no-tags"},
     Takes::Nothing,
     InDecode,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.noTags = true;
         return true;
     }},
    {{"--start", "--end"},
     Takes::Value,
     InDecode,
     false,
     nullptr,
     [](const std::string &arg, const std::string &value, Options &options, std::string &error,
        WordsRead &) {
         // One entry serves both spellings, so arg tells them apart. ReadWord has already cut off
         // an inline value, so the comparison also holds for "--start=5".
         TimePoint &point = arg == "--start" ? options.start : options.end;
         // A time counted back from the end parses for both options but is accepted for --end
         // alone: "--start -10" fails on the second half of this test.
         if (ParseTimePoint(value, point) && !(point.fromEnd && arg == "--start")) return true;
         error = arg + " needs a time ([[hh:]mm:]ss[.fff]) or a sample count (N s)" +
                 (arg == "--end" ? ", or -TIME from the end" : "") + ", not '" + value + "'";
         return false;
     }},
    {{"--raw"},
     Takes::Nothing,
     InDecode,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.raw = true;
         return true;
     }},
    {{"--json"},
     Takes::Nothing,
     InInfo,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.json = true;
         return true;
     }},
    {{"--source"},
     Takes::Value,
     InAll,
     false,
     "--source",
     [](const std::string &, const std::string &value, Options &options, std::string &error,
        WordsRead &) {
         if (ParseSource(value, options.sourceOption)) return true;
         error = "unknown source '" + value + "' (path, memory, procs, url or host)";
         return false;
     }},
    {{"--seek"},
     Takes::Value,
     InDecode,
     false,
     "--seek",
     [](const std::string &, const std::string &value, Options &options, std::string &error,
        WordsRead &) {
         // The point is only a stepping stone: the option is kept as a plain number of seconds. A
         // sample count would need the rate and a time from the end would need the length, and
         // neither is known while parsing, so both forms are refused.
         TimePoint point;
         if (!ParseTimePoint(value, point) || point.frames || point.fromEnd) {
             error = "--seek needs a time ([[hh:]mm:]ss[.fff]), not '" + value + "'";
             return false;
         }
         // Puts the decimals back in place: "1.25" has digits = 2 and fraction = 25, so scale
         // becomes 100 and the result is 1 + 25 / 100.
         double scale = 1;
         for (uint32_t k = 0; k < point.digits; ++k)
             scale *= 10;
         options.seekSeconds =
             static_cast<double>(point.whole) + static_cast<double>(point.fraction) / scale;
         options.seek = true;
         return true;
     }},
    {{"--plugin"},
     Takes::Value,
     InAll,
     false,
     "--plugin",
     [](const std::string &, const std::string &value, Options &options, std::string &,
        WordsRead &) {
         options.plugin = value;
         return true;
     }},
    {{"--progress"},
     Takes::Nothing,
     InDecode | InTest,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.progress = Progress::Always;
         return true;
     }},
    {{"--no-progress"},
     Takes::Nothing,
     InDecode | InTest,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.progress = Progress::Never;
         return true;
     }},
    {{"--keep-partial"},
     Takes::Nothing,
     InDecode | InTest,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.keepPartial = true;
         return true;
     }},
    {{"--md5"},
     Takes::Nothing,
     InDecode | InTest,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.md5 = true;
         return true;
     }},
    {{"-q", "--quiet", "-s"},
     Takes::Nothing,
     InAll,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.verbosity = Verbosity::Quiet;
         return true;
     }},
    {{"-v", "--verbose"},
     Takes::Nothing,
     InAll,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.verbosity = Verbosity::Verbose;
         return true;
     }},
    {{"--export-cover"},
     Takes::Value,
     InDecode | InInfo,
     false,
     "--export-cover",
     [](const std::string &, const std::string &value, Options &options, std::string &error,
        WordsRead &) {
         // CheckCombinations reads an empty exportCover as an option not given, so an empty name
         // cannot be let through.
         if (value.empty()) {
             error = "option --export-cover needs a file name";
             return false;
         }
         options.exportCover = value;
         return true;
     }},
    {{"--no-cover"},
     Takes::Nothing,
     InDecode,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.noCover = true;
         return true;
     }},
    {{"--no-preserve-modtime"},
     Takes::Nothing,
     InDecode,
     false,
     nullptr,
     [](const std::string &, const std::string &, Options &options, std::string &, WordsRead &) {
         options.preserveModtime = false;
         return true;
     }},
};

// The option that arg names, or null. A value attached in the same word
// ("-j8") is never combined with "--opt=VALUE".
const OptionSpec *FindOption(const std::string &arg, bool inlineValue) {
    // Within an entry the exact spellings are tried before the attached form: "-j" alone matches
    // exactly and takes its value from the next word, while "-j8" matches by its first two
    // characters. The attached form exists for names[0] of entries that allow it, so "-oout.wav"
    // finds nothing. An attached entry claims every word that begins with its name, so a new
    // option beginning with "-j" would have to stand above it.
    for (const OptionSpec &option : kOptionSpecs) {
        for (const char *name : option.names)
            if (name && arg == name) return &option;
        if (option.attached && !inlineValue &&
            arg.compare(0, strlen(option.names[0]), option.names[0]) == 0)
            return &option;
    }
    return nullptr;
}

} // namespace

// Reads the table that the parser itself uses, so the list cannot drift from what is accepted. The
// bare "--" is left out because it only ends the options.
std::vector<std::string> OptionNames() {
    std::vector<std::string> names;
    for (const OptionSpec &option : kOptionSpecs)
        for (const char *name : option.names)
            if (name && strcmp(name, "--") != 0) names.push_back(name);
    return names;
}

uint64_t EndFrameAt(const TimePoint &point, uint32_t rate, uint64_t frames) {
    // For a point from the end, at is a distance and not a position. With "-10" at a rate of 44100
    // it is 441000: a stream of 1000000 frames then ends at 559000, and one of 400000 frames at 0
    // instead of wrapping below zero. A point counted from the start is returned as it is, even
    // when it lies beyond frames.
    const uint64_t at = FrameAt(point, rate);
    if (!point.fromEnd) return at;
    return at < frames ? frames - at : 0;
}

uint64_t FrameAt(const TimePoint &point, uint32_t rate) {
    // A sample count already is the frame number, so rate plays no part.
    if (point.frames) return point.whole;
    // scale becomes 10^digits, at most 10^9 for a point from ParseTimePoint. "1.5" at 44100 gives
    // 44100 + 5 * 44100 / 10 = 66150. The division rounds down, so a time between two frames
    // yields the earlier one: "0.00001" at 44100 gives frame 0.
    uint64_t scale = 1;
    for (uint32_t k = 0; k < point.digits; ++k)
        scale *= 10;
    // whole < 10^18 and rate < 2^32: the product is taken in 128 bits.
    const unsigned __int128 frames = static_cast<unsigned __int128>(point.whole) * rate +
                                     static_cast<unsigned __int128>(point.fraction) * rate / scale;
    // Capped, because a wrapped result would look like a frame near the start of the stream.
    return frames > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(frames);
}

// Works out how one input is to be read. standardInput and url describe the input's text and are
// set whatever source was asked for, because ResolveSources needs them to refuse pairs such as a
// URL with --source memory. For kind an explicit source wins; otherwise the input decides. The
// prefixes are compared with case, so one written in capitals counts as a path.
InputSource ResolveInputSource(const std::string &input, Source given) {
    InputSource source;
    source.name = input;
    source.standardInput = input == "-";
    source.url = input.compare(0, 7, "http://") == 0 || input.compare(0, 8, "https://") == 0;
    source.kind = given != Source::Default ? given
                  : source.standardInput   ? Source::Memory
                  : source.url             ? Source::Url
                                           : Source::Path;
    return source;
}

// Returns a copy narrowed to one input, in which input and inputs agree, as do source and sources.
// index must be below inputs.size(), and sources must already hold one entry per input, as a
// successful ParseArguments leaves it for decode, info and test; neither is checked here.
Options OptionsForInput(const Options &options, size_t index) {
    Options one = options;
    one.input = options.inputs[index];
    one.inputs = {one.input};
    one.source = options.sources[index];
    one.sources = {one.source};
    return one;
}

// The reverse of ParseSource, used in messages. The switch has no default label, so a compiler
// that warns about unhandled enumerators can point here when Source gains a value.
const char *SourceName(Source source) {
    switch (source) {
    case Source::Path:
        return "path";
    case Source::Memory:
        return "memory";
    case Source::Procs:
        return "procs";
    case Source::Url:
        return "url";
    case Source::Host:
        return "host";
    case Source::Default:
        break;
    }
    return "default";
}

std::string DefaultOutputPath(const Options &options) {
    // Standard input has no name to derive a file from, so the result is "-", which stands for
    // standard output.
    if (options.source.standardInput) return "-";
    const char *extension = options.raw ? ".raw" : ".wav";
    std::string name = options.input;
    if (options.source.url) {
        // The last path segment of the URL, written to the current directory.
        size_t cut = name.find_first_of("?#");
        // The query and the fragment go first, since a slash or a dot inside them would otherwise
        // be taken for part of the path.
        if (cut != std::string::npos) name.erase(cut);
        // hostStart is the offset just past the "//". In a URL without a path the last slash is
        // part of that "//" and so lies below hostStart; the test then yields an empty name and
        // not the host's. That case and a path ending in a slash both become "download".
        size_t hostStart = name.find("//") + 2;
        size_t slash = name.rfind('/');
        name = slash != std::string::npos && slash >= hostStart ? name.substr(slash + 1) : "";
        if (name.empty()) name = "download";
    }
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    // A dot in front of the last slash belongs to a directory: "dir.d/song" keeps its whole name
    // and becomes "dir.d/song.wav".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        name.erase(dot);
    if (!options.outDir.empty()) {
        // slash is still valid here, since the erase above only cuts at a dot behind it. With
        // "a/b/song.m4a" and the directory "out", name goes from "a/b/song" to "song" and the
        // result is "out/song.wav". dir.back() needs a non-empty string, which the enclosing test
        // ensures.
        if (slash != std::string::npos) name.erase(0, slash + 1);
        const std::string &dir = options.outDir;
        return dir + (dir.back() == '/' ? "" : "/") + name + extension;
    }
    return name + extension;
}

namespace {

// The words that may follow the program's name first: the commands, and the
// requests that stand alone.
const struct {
    const char *names[3]; // the spellings; unused ones are null
    Command command;
} kCommandWords[] = {
    {{"decode"}, Command::Decode},
    {{"info"}, Command::Info},
    {{"test"}, Command::Test},
    {{"--list-options"}, Command::ListOptions},
    {{"help", "--help", "-h"}, Command::Help},
    {{"--version", "version"}, Command::Version},
};

bool ParseCommandWord(const std::string &word, Command &command) {
    // The null test has to come before the comparison, because comparing a std::string with a null
    // pointer is undefined. command keeps its value when no spelling matches.
    for (const auto &entry : kCommandWords)
        for (const char *name : entry.names)
            if (name && word == name) {
                command = entry.command;
                return true;
            }
    return false;
}

// Reads argv[i] (and the value after it, when the option takes one, moving i
// past it) into options. On a usage error returns false with the message in error.
bool ReadWord(int argc, char **argv, int &i, Options &options, WordsRead &words,
              std::string &error) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Only words that begin with "--" are split, and at their first '='. "-j=8" therefore stays
    // whole, its attached value is "=8", and ParseJobs refuses it. Once the options have ended
    // nothing is split, so a file named "--a=b" can be given after "--".
    if (!words.optionsEnded && arg.compare(0, 2, "--") == 0) {
        size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
            inlineValue = true;
        }
    }
    // A lone "-" is standard input and thus an input, not an option. An empty word is kept as an
    // input too, and testing for it first means arg[0] is read only from a non-empty word. input
    // always mirrors the first entry of inputs.
    if (words.optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
        if (options.inputs.empty()) options.input = arg;
        options.inputs.push_back(arg);
        return true;
    }
    const OptionSpec *option = FindOption(arg, inlineValue);
    if (!option) {
        error = "unknown option '" + arg + "' (see zelkalac --help)";
        return false;
    }
    // Tested before any value is taken, so an option of another command is reported as that and
    // not as one lacking its value.
    if (!(option->commands & CommandBit(options.command))) {
        error = "option " + arg + " belongs to " + CommandList(option->commands) + ", not " +
                CommandName(options.command);
        return false;
    }
    if (option->takes == Takes::Nothing && inlineValue) {
        error = "option " + arg + " takes no value";
        return false;
    }
    if (option->takes == Takes::Value && !inlineValue) {
        // The value comes from the rest of the same word or from the next one: "-j8" leaves "8"
        // after names[0] is cut off, while "--jobs", which does not begin with "-j", goes on to
        // the next word.
        const std::string first = option->names[0];
        if (option->attached && arg.size() > first.size() &&
            arg.compare(0, first.size(), first) == 0) {
            value = arg.substr(first.size());
        } else if (i + 1 >= argc) {
            // Entries with a valueName report that name whatever spelling was used, so a bare
            // "--jobs" is reported as "-j". --start and --end share an entry without one, so the
            // message repeats the word as typed.
            error = std::string("option ") + (option->valueName ? option->valueName : arg.c_str()) +
                    " needs a value";
            return false;
        } else {
            // The next word is taken whatever it looks like, which is what lets "--end -10"
            // through; it also means that "-o --raw" names a file "--raw". Moving i makes the loop
            // in ParseArguments skip the value.
            value = argv[++i];
        }
    }
    return option->apply(arg, value, options, error, words);
}

// The rules between options, in the order their messages are given.
bool CheckCombinations(const Options &options, std::string &error) {
    // Has to pass before ResolveSources runs, which reads the first source without a test of its
    // own.
    if (options.inputs.empty()) {
        error =
            std::string("no input given (zelkalac ") + CommandName(options.command) + " INPUT ...)";
        return false;
    }
    if (options.inputs.size() > 1 && !options.output.empty()) {
        error = "option -o names the output of one input; with several inputs use --out-dir";
        return false;
    }
    if (options.seek && options.start.set) {
        error = "options --seek and --start exclude each other";
        return false;
    }
    // Start and end are compared only when both use the same unit, because the sample rate is not
    // known yet, and not when the end counts back from a length that is equally unknown. At a rate
    // of 10^9 one frame is a nanosecond, so nine decimals compare exactly: "1.5" becomes
    // 1500000000. For sample counts FrameAt ignores the rate. Equal points are refused too, as the
    // range would be empty.
    if (options.start.set && options.end.set && !options.end.fromEnd &&
        options.start.frames == options.end.frames &&
        FrameAt(options.end, 1000000000) <= FrameAt(options.start, 1000000000)) {
        error = "--end " + options.end.text + " is not after --start " + options.start.text;
        return false;
    }
    if (options.inputs.size() > 1 && !options.exportCover.empty()) {
        error = "option --export-cover names the cover of one input";
        return false;
    }
    if (!options.outDir.empty() && !options.output.empty()) {
        error = "options -o and --out-dir exclude each other";
        return false;
    }
    return true;
}

// Resolves every input's source into options.sources (and options.source),
// and refuses an input that its source cannot read.
bool ResolveSources(Options &options, std::string &error) {
    // Expects options.sources to be empty, as the reset in ParseArguments leaves it; the entries
    // then line up with inputs by index, which OptionsForInput relies on.
    const bool decode = options.command == Command::Decode;
    for (const std::string &input : options.inputs)
        options.sources.push_back(ResolveInputSource(input, options.sourceOption));
    options.source = options.sources[0];
    for (const InputSource &input : options.sources) {
        const Source source = input.kind;
        // Without --source a URL resolves to Source::Url, so this refuses only an explicit choice;
        // url and host remain open to a URL.
        if (input.url &&
            (source == Source::Memory || source == Source::Procs || source == Source::Path)) {
            error =
                std::string("--source ") + SourceName(source) + " needs a local file, not a URL";
            return false;
        }
        // "-" resolves to memory by itself, so this too is reached only through an explicit
        // --source.
        if (input.standardInput && source != Source::Memory) {
            error = "standard input can only be read with --source memory";
            return false;
        }
        // Holds wherever the "-" stands among the inputs, and also when "-" is given twice.
        if (input.standardInput && options.inputs.size() > 1) {
            error = std::string("standard input (-) can only be ") +
                    (decode                             ? "decoded"
                     : options.command == Command::Info ? "described"
                                                        : "tested") +
                    " alone";
            return false;
        }
        if (input.standardInput && !options.outDir.empty()) {
            error = "--out-dir names files after their inputs; standard input has no name "
                    "(use -o FILE)";
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseArguments(int argc, char **argv, Options &options, std::string &error) {
    // Drops whatever the caller's object held, so options from an earlier parse cannot leak in and
    // the lists start empty.
    options = Options();
    if (argc < 2) {
        error = "no command given (see zelkalac --help)";
        return false;
    }
    const std::string command = argv[1];
    if (!ParseCommandWord(command, options.command)) {
        error = "unknown command '" + command + "' (see zelkalac --help)";
        return false;
    }
    if (!CommandBit(options.command)) return true; // help, version, the option list: alone
    WordsRead words;
    for (int i = 2; i < argc && !words.finished; ++i)
        if (!ReadWord(argc, argv, i, options, words, error)) return false;
    // After --help the sources stay unresolved and inputs may be empty, so a caller has to look at
    // command before using either.
    if (words.finished) return true;
    // The && keeps the order: sources are resolved only when the combinations have passed.
    return CheckCombinations(options, error) && ResolveSources(options, error);
}

// Adjacent literals join into one string that lives as long as the program, so the caller must not
// free it. The text is written by hand and not built from kOptionSpecs or kCommandWords: a change
// to an option's spelling, its commands or its value has to be repeated here.
const char *UsageText() {
    return "Usage: zelkalac decode [decode options] INPUT...\n"
           "  or:  zelkalac test [test options] INPUT...\n"
           "  or:  zelkalac info [info options] INPUT...\n"
           "  or:  zelkalac --help | --version\n"
           "\n"
           "Decodes Apple Lossless (ALAC) audio in an MPEG-4 file (.m4a) through libzelk\n"
           "and the libzelkalac plug-in.\n"
           "\n"
           "INPUT is a file, an http:// or https:// URL, or - for standard input.\n"
           "\n"
           "decode options:\n"
           "  -o, --output OUTPUT\n"
           "                  output file (default: INPUT with .wav, or .raw with --raw);\n"
           "                  - writes to standard output; one input only\n"
           "  --out-dir DIR   write every output into DIR, under its input's name (not\n"
           "                  for standard input, which has no name: use -o)\n"
           "  -f, --force, -y\n"
           "                  replace an existing output; without it an existing file is\n"
           "                  left alone and its input fails\n"
           "  --format FORMAT\n"
           "                  s16, s24, s32 or f32 (default: the source's depth, s16 for\n"
           "                  16-bit sources, s24 for 20- and 24-bit ones, losslessly)\n"
           "  --float         the same as --format f32\n"
           "  --raw           interleaved little-endian samples without a WAV header\n"
           "  --start TIME    the first frame written, at the sample: [[hh:]mm:]ss[.fff]\n"
           "                  seconds, or a count of samples per channel as Ns (66150s)\n"
           "  --end TIME      the frame after the last one written (same forms); -TIME\n"
           "                  counts back from the end of the stream (--end -10)\n"
           "  --seek TIME     start at the start of the packet that holds that time\n"
           "                  ([[hh:]mm:]ss[.fff]), the position the stream reports\n"
           "  --no-tags       leave the file's tags out of the WAV (the LIST/INFO and the\n"
           "                  id3 chunk)\n"
           "  --no-cover      leave the cover art out of the WAV's id3 chunk\n"
           "  --no-preserve-modtime\n"
           "                  give the output the time of its writing (default: the\n"
           "                  input's modification time)\n"
           "  --progress      always show the progress bar on standard error\n"
           "  --no-progress   never show it (default: when standard error is a terminal\n"
           "                  and the decode takes long enough to notice)\n"
           "\n"
           "decode and test options:\n"
           "  -j, --jobs N    decode N inputs at once, or one long input in up to N\n"
           "                  threads (default: one per processor this program may use)\n"
           "  --md5           print the MD5 of the decoded audio as FLAC stores it (the\n"
           "                  samples at the source's depth, little-endian, interleaved in\n"
           "                  WAV order): what metaflac --show-md5sum prints for the same\n"
           "                  audio; decode prints \"DIGEST  INPUT\" lines\n"
           "  --keep-partial  keep the output (decode) or pass the input (test) when the\n"
           "                  stream ends before its length (a download that stopped,\n"
           "                  packets that did not decode), with a warning\n"
           "\n"
           "test: every input decoded in full and nothing written; one line per input in\n"
           "input order (ok, or FAILED and the reason), then a summary line.\n"
           "\n"
           "info options:\n"
           "  --json          one JSON object per input, one per line (JSON Lines)\n"
           "  --float         report the decoded size of float output\n"
           "\n"
           "info and decode options:\n"
           "  --export-cover FILE\n"
           "                  write the first cover art, as stored (JPEG or PNG), to FILE\n"
           "\n"
           "common options:\n"
           "  -q, --quiet, -s\n"
           "                  errors only: no warnings, no summary\n"
           "  -v, --verbose   a line per input with its facts\n"
           "  --source SOURCE\n"
           "                  how the stream is made: path (default for files), memory,\n"
           "                  procs, url (default for URLs) or host (the host's own path)\n"
           "  --plugin PATH   the plug-in that --source host loads (default:\n"
           "                  $ZELKALAC_PLUGIN, else libzelkalac.so beside the program)\n"
           "  -h, --help      this text\n"
           "  --version       the versions of zelkalac, the plug-in and libzelk\n"
           "\n"
           "Exit status: 0 on success, 1 when decoding, testing or writing failed (of any\n"
           "input; the others are still done), 2 for a usage error.\n";
}
