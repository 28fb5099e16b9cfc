// The decoders' command lines: bmpipe's option parser with bmpipe's own options, and
// redpipe's. The first byte picks the program, the rest are its words, each ended by a
// NUL as in argv. A refused command line ends the parse; it must never end the process
// any other way.

#include "bmpipe/ArgParse.h"
#include "bmpipe/Braw.h"
#include "fuzz/FuzzInput.h"
#include "redpipe/CliArgs.h"

#include <sstream>
#include <vector>

namespace {

struct Ended {};

void bmpipe(std::vector<char*>& argv)
{
    ArgParse parser(static_cast<int>(argv.size()) - 1, argv.data());
    std::ostringstream sink;
    parser.out = &sink;
    parser.err = &sink;
    parser.exitProcess = [](int) { throw Ended{}; };
    Braw braw;
    braw.addArgs(&parser);
    parser.addArg({'h', "help", "Print help text"}, help);
    args = &parser;
    try {
        parser.parse();
        parser.getArgsRemaining();
    } catch (const Ended&) {
    }
    args = nullptr;
}

void redpipe(std::vector<char*>& argv)
{
    redpipecore::CliArgs parsed;
    std::string message;
    redpipecore::ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data(), parsed, message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool isBmpipe = data[0] % 2 == 0;
    std::vector<std::string> words{isBmpipe ? "bmpipe" : "redpipe"};
    for (std::string_view rest = FuzzInput::text(data + 1, size - 1); !rest.empty();) {
        const auto [word, after] = FuzzInput::splitAt(rest, '\0');
        words.emplace_back(word);
        rest = after;
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    isBmpipe ? bmpipe(argv) : redpipe(argv);
    return 0;
}
