// quarn-bench-wine.exe --child <run>: one run of quarn-bench-playback's host patterns on Windows
// (run as quarn-bench-playback's RunSpec writes it). Prints result lines; asserts nothing.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "run_spec.h"
#include "wine_runs.h"

int main(int argc, char** argv) {
    RunSpec spec;
    if (argc < 2 || std::string_view(argv[1]) != "--child" ||
        !RunSpec::parse(std::vector<std::string>(argv + 2, argv + argc), spec) ||
        !spec.hostThread || spec.kind == RunSpec::Kind::sdlDummy) {
        std::fputs("usage: quarn-bench-wine --child <host pattern run>\n", stderr);
        return 2;
    }
    return spec.kind == RunSpec::Kind::host ? runWineHostAlone(spec) : runWineRender(spec);
}
