// bmpipe's command-line parser. The program registers its options as records (flags that
// set a bool, value options that store a string, optionally from a list of allowed
// values, and actions that run a function); parse() consumes what it recognises, leaves
// the positional words in order, and reports what it does not know.
//
// Short options share a dash ("-nv"); long options take two ("--info"). A value option
// takes the next word as it stands, even when it starts with "-". Actions run only after
// every flag and value was consumed, so "-h" shows help whatever stands around it.
//
// Registered pointers refer to storage owned by the program, which must outlive parse().
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// What every option has; a candidate built from a command-line word has the same shape.
struct ARG {
    char shortName = 0;      // the letter after "-", 0 when none
    std::string name;        // the word after "--"
    std::string description; // one line of the help page
};

struct ARG_FLAG : ARG {
    bool* target = nullptr;
};

struct ARG_VALUE : ARG {
    std::string* target = nullptr;
    bool restricted = false;
    std::vector<std::string> values;            // allowed, when restricted
    std::vector<std::string> valueDescriptions; // empty, or one per allowed value
};

struct ARG_ACTION : ARG {
    std::function<void()> action;
};

class ArgParse {
public:
    // The status of a run ended by a command line the parser refused.
    static constexpr int usageStatus = 2;

    ArgParse(int argc, char** argv);

    void addArg(const ARG& arg, bool* flag);
    void addArg(const ARG& arg, std::string* value);
    void addArg(const ARG& arg, std::string* value, std::vector<std::string> allowed);
    void addArg(const ARG& arg, std::string* value, std::vector<std::string> allowed,
                std::vector<std::string> descriptions);
    void addArg(const ARG& arg, void (*action)());

    // Interprets argv[1..]. An unknown option, a value outside its allowed list or a value
    // option without a word after it is reported on the error stream with the help page,
    // and the run ends with usageStatus.
    void parse();
    // Tries one candidate at words[index]: with actionsOnly the first matching action runs;
    // otherwise the first matching flag is set, or the first matching value option takes
    // words[index + 1]. True when something matched.
    bool checkArg(const ARG& candidate, std::size_t index, bool actionsOnly);
    std::vector<std::string> getArgsRemaining() const { return words_; }

    // The help page on the output stream, then the run ends with status 0.
    [[noreturn]] void printHelp();
    // The help page on the error stream, then the run ends with usageStatus.
    [[noreturn]] void printUsageError();

    std::string helpText;    // shown after the program name on the first help line
    std::string programName; // argv[0] unless set before parse()

    // Where the parser writes and how it ends the run; tests replace them.
    std::ostream* out;
    std::ostream* err;
    std::function<void(int status)> exitProcess;

private:
    void addValue(const ARG& arg, std::string* value, bool restricted, std::vector<std::string> allowed,
                  std::vector<std::string> descriptions);
    [[noreturn]] void endWithHelp(std::ostream& stream, int status);
    // Pass 3: one line for each option word still present; true when there was one.
    bool reportUnknown();

    char prefix_ = '-';
    int argc_;
    char** argv_;
    std::vector<std::string> words_;
    bool parsed_ = false;
    std::vector<ARG_FLAG> flags_;
    std::vector<ARG_VALUE> values_;
    std::vector<ARG_ACTION> actions_;
};

// The parser of this run, for help().
extern ArgParse* args;

// The action of "-h" and "--help": args->printHelp().
void help();
