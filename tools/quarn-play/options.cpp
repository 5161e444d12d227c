#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "usage: quarn-play [--seconds S] [--frequency HZ] [--endpoint SETTING] [--verbose]\n"
    "  Plays a sine tone through the render on the default endpoint and prints its clock.\n"
    "  --seconds S         length of the tone (default 3, at most 3600)\n"
    "  --frequency HZ      pitch of the tone (default 440)\n"
    "  --endpoint SETTING  the endpoint to play on, as QUARN_ENDPOINT takes it, e.g. null,\n"
    "                      wav:tone.wav, nocoreaudio (the DirectSound fall-back)\n"
    "  --verbose           also log level-6 notes\n";

bool parseNumber(const char* text, double low, double high, double& value) {
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(parsed >= low && parsed <= high)) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& options, bool& help) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            help = true;
            return false;
        } else if (option == "--verbose") {
            options.verbose = true;
            continue;
        } else if (value == nullptr) {
            ok = false;
        } else if (option == "--seconds") {
            ok = parseNumber(value, 0.01, 3600, options.seconds);
        } else if (option == "--frequency") {
            ok = parseNumber(value, 1, 20000, options.frequency);
        } else if (option == "--endpoint") {
            options.endpoint = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "quarn-play: bad option %s\n%s", argv[i], kUsage);
            return false;
        }
        ++i;
    }
    return true;
}
