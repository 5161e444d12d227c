/*
 * Turns the command line into an Options, stopping at the first argument it cannot accept. Options
 * with a value share one branch: the next argument is taken, text is stored directly, and numbers
 * go through a table that holds their bounds and target field. The endpoint words are checked only
 * after the loop, when both they and the WAV path are final, wherever they stood on the line.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "endpoint_choice.h"

namespace {

constexpr const char* kUsage =
    "usage: quarn-play [options] [FILE...]\n"
    "  Plays the files one after another (WAV, FLAC, Ogg Vorbis and Opus, MP3, and what else\n"
    "  libsndfile reads), or a sine tone when no file is given, on the default endpoint.\n"
    "  --tone HZ           pitch of the tone, 1 to 20000 (default 440)\n"
    "  --seconds S         length of the tone, 0.01 to 3600 (default 3)\n"
    "  --volume V          volume, 0 to 1 (default 1)\n"
    "  --mute              start muted\n"
    "  --endpoint WORDS    the endpoint, as QUARN_ENDPOINT takes it: a comma-separated list of\n"
    "                      null, ideal, period:<ms>, periodsteps, pulse, pulse:<sink>,\n"
    "                      nocoreaudio (the DirectSound fall-back), noendpoint, nodirectsound\n"
    "  --wav PATH          write what is played to the WAV file PATH instead (any characters)\n"
    "  --list              print what the device takes and exit\n"
    "  --quiet             no status line\n"
    "  --verbose           the libraries' log lines, their level-6 notes too\n"
    "  --version           print the version and exit\n"
    "  Keys on a terminal: space pause, q quit, left/right seek 5 s, 9/0 volume, m mute,\n"
    "  n next file.\n"
    "  Exit: 0 played, 1 a file or the output failed, 2 bad command line, 130/143 interrupted.\n";

// A plain decimal number (no sign but a minus, no exponent, no hexadecimal) within low..high.
bool parseNumber(std::string_view text, double low, double high, double& value) {
    const std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
    // Keeps out forms that strtod would take, such as "1e3", "0x10", "inf" and "nan". "5." and
    // ".5" pass, while "1.2.3" and a lone dot do not.
    if (digits.empty() || digits.find_first_not_of("0123456789.") != digits.npos ||
        digits.find('.') != digits.rfind('.') || digits == ".") {
        return false;
    }
    // The copy gives strtod the terminating zero that a string_view does not promise.
    const double parsed = std::strtod(std::string(text).c_str(), nullptr);
    // A number too large for a double becomes infinity and is refused here as above high.
    if (!(parsed >= low && parsed <= high)) {
        return false;
    }
    // Written only on success, so a refused value leaves the field as it was.
    value = parsed;
    return true;
}

void fail(const std::string& line) {
    std::fprintf(stderr, "quarn-play: %s (see --help)\n", line.c_str());
}

// The member pointer lets one table row serve both the range check and the store into Options.
struct NumberOption {
    std::string_view name;
    double low;
    double high;
    double Options::*field;
};

// The bounds are repeated as text in kUsage, so a change here needs one there.
constexpr NumberOption kNumbers[] = {
    {"--tone", 1, 20000, &Options::toneHz},
    {"--seconds", 0.01, 3600, &Options::seconds},
    {"--volume", 0, 1, &Options::volume},
};

std::string formatBound(double value) {
    char text[32];
    // %g drops trailing zeros, so messages show 0.01 and 3600 rather than 0.010000 and
    // 3600.000000.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

ParseResult parseOptions(int argc, char** argv, Options& options) {
    bool endpointGiven = false;
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // An empty argument and a lone "-" count as files; the player names the latter as standard
        // input. After "--", names that start with a dash do too.
        if (filesOnly || option.empty() || option[0] != '-' || option == "-") {
            options.files.emplace_back(option);
            continue;
        }
        if (option == "--") {
            filesOnly = true;
        } else if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            // Returns at once, so arguments after --help are not looked at.
            return ParseResult::done;
        } else if (option == "--version") {
            std::printf("quarn-play %s\n", QUARN_PLAY_VERSION);
            return ParseResult::done;
        } else if (option == "--mute") {
            options.mute = true;
        } else if (option == "--list") {
            options.list = true;
        } else if (option == "--quiet") {
            options.quiet = true;
        } else if (option == "--verbose") {
            options.verbose = true;
        } else if (option == "--endpoint" || option == "--wav" || option == "--tone" ||
                   option == "--seconds" || option == "--volume") {
            if (i + 1 >= argc) {
                fail(std::string(option) + " needs a value");
                return ParseResult::error;
            }
            // Taken whatever it looks like: "--volume -1" gets as far as the range check, and
            // "--wav --quiet" names a file "--quiet".
            const std::string_view value = argv[++i];
            if (option == "--endpoint") {
                options.endpointWords = value;
                endpointGiven = true;
            } else if (option == "--wav") {
                // An empty wavPath means no WAV file, so without this check the option would be
                // silently ignored.
                if (value.empty()) {
                    fail("--wav needs a path");
                    return ParseResult::error;
                }
                options.wavPath = value;
            }
            // No row matches --endpoint or --wav, so for them the loop changes nothing.
            for (const NumberOption& number : kNumbers) {
                if (number.name == option &&
                    !parseNumber(value, number.low, number.high, options.*number.field)) {
                    fail(std::string(option) + " takes a number from " + formatBound(number.low) +
                         " to " + formatBound(number.high) + ", not \"" + std::string(value) +
                         "\"");
                    return ParseResult::error;
                }
            }
        } else {
            fail("unknown option " + std::string(option));
            return ParseResult::error;
        }
    }
    // Tests the flag rather than the words, so that --endpoint "" still overrides the environment.
    if (!endpointGiven) {
        const char* setting = std::getenv(QuarnPlatform::kEndpointSetting);
        options.endpointWords = setting == nullptr ? "" : setting;
    }
    std::string error;
    if (!checkEndpointWords(options.endpointWords, options.wavPath, error)) {
        // Unless --endpoint gave the words, the message starts with the setting's name, to show
        // the user where they came from.
        fail(endpointGiven ? error : std::string(QuarnPlatform::kEndpointSetting) + ": " + error);
        return ParseResult::error;
    }
    return ParseResult::ok;
}
