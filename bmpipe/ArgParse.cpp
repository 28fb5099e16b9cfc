#include "bmpipe/ArgParse.h"

#include <cstdlib>
#include <iostream>

ArgParse* args = nullptr;

void help()
{
    args->printHelp();
}

namespace {

bool matches(const ARG& option, const ARG& candidate)
{
    return (candidate.shortName != 0 && option.shortName == candidate.shortName) ||
        (!candidate.name.empty() && option.name == candidate.name);
}

} // namespace

ArgParse::ArgParse(int argc, char** argv)
    : out(&std::cout), err(&std::cerr), exitProcess([](int status) { std::exit(status); }), argc_(argc), argv_(argv)
{
}

void ArgParse::addArg(const ARG& arg, bool* flag)
{
    ARG_FLAG record;
    static_cast<ARG&>(record) = arg;
    record.target = flag;
    flags_.push_back(std::move(record));
}

void ArgParse::addArg(const ARG& arg, std::string* value)
{
    addValue(arg, value, false, {}, {});
}

void ArgParse::addArg(const ARG& arg, std::string* value, std::vector<std::string> allowed)
{
    addValue(arg, value, true, std::move(allowed), {});
}

void ArgParse::addArg(const ARG& arg, std::string* value, std::vector<std::string> allowed,
                      std::vector<std::string> descriptions)
{
    addValue(arg, value, true, std::move(allowed), std::move(descriptions));
}

void ArgParse::addValue(const ARG& arg, std::string* value, bool restricted, std::vector<std::string> allowed,
                        std::vector<std::string> descriptions)
{
    ARG_VALUE record;
    static_cast<ARG&>(record) = arg;
    record.target = value;
    record.restricted = restricted;
    record.values = std::move(allowed);
    record.valueDescriptions = std::move(descriptions);
    values_.push_back(std::move(record));
}

void ArgParse::addArg(const ARG& arg, void (*action)())
{
    ARG_ACTION record;
    static_cast<ARG&>(record) = arg;
    record.action = action;
    actions_.push_back(std::move(record));
}

void ArgParse::parse()
{
    if (programName.empty() && argc_ > 0)
        programName = argv_[0];
    words_.assign(argv_ + (argc_ > 0 ? 1 : 0), argv_ + argc_);

    for (const bool actionsOnly : {false, true}) {
        std::size_t index = 0;
        while (index < words_.size()) {
            const std::string word = words_[index];
            if (word.size() >= 2 && word[0] == prefix_ && word[1] == prefix_) {
                ARG candidate;
                candidate.name = word.substr(2);
                if (checkArg(candidate, index, actionsOnly))
                    words_.erase(words_.begin() + index);
                else
                    ++index;
            } else if (!word.empty() && word[0] == prefix_) {
                std::size_t position = 1;
                while (position < words_[index].size()) {
                    ARG candidate;
                    candidate.shortName = words_[index][position];
                    if (checkArg(candidate, index, actionsOnly))
                        words_[index].erase(position, 1);
                    else
                        ++position;
                }
                if (words_[index].size() == 1)
                    words_.erase(words_.begin() + index);
                else
                    ++index;
            } else {
                ++index;
            }
        }
    }
    if (reportUnknown())
        printUsageError();
    parsed_ = true;
}

bool ArgParse::reportUnknown()
{
    bool reported = false;
    for (const auto& word : words_) {
        if (word.size() >= 2 && word[0] == prefix_ && word[1] == prefix_) {
            *err << "Unknown Argument: " << word << '\n';
            reported = true;
        } else if (!word.empty() && word[0] == prefix_) {
            for (std::size_t i = 1; i < word.size(); ++i)
                *err << "Unknown Argument: -" << word[i] << '\n';
            reported = true;
        }
    }
    return reported;
}

bool ArgParse::checkArg(const ARG& candidate, std::size_t index, bool actionsOnly)
{
    if (actionsOnly) {
        for (const auto& action : actions_) {
            if (matches(action, candidate)) {
                action.action();
                return true;
            }
        }
        return false;
    }
    for (const auto& flag : flags_) {
        if (matches(flag, candidate)) {
            *flag.target = true;
            return true;
        }
    }
    for (const auto& value : values_) {
        if (!matches(value, candidate))
            continue;
        if (index + 1 >= words_.size()) {
            *err << "Missing value for option \"" << value.name << "\"\n";
            printUsageError();
        }
        const std::string word = words_[index + 1];
        if (value.restricted) {
            bool allowed = false;
            for (const auto& v : value.values)
                allowed = allowed || v == word;
            if (!allowed) {
                *err << "Unknown option \"" << word << "\" for \"" << value.name << "\"\n";
                printUsageError();
            }
        }
        *value.target = word;
        words_.erase(words_.begin() + index + 1);
        return true;
    }
    return false;
}

void ArgParse::printHelp()
{
    endWithHelp(*out, 0);
}

void ArgParse::printUsageError()
{
    endWithHelp(*err, usageStatus);
}

void ArgParse::endWithHelp(std::ostream& stream, int status)
{
    stream << programName << " - " << helpText << '\n';
    auto line = [this, &stream](const ARG& arg, const char* suffix) {
        stream << ' ' << prefix_ << arg.shortName << ", " << prefix_ << prefix_ << arg.name << suffix << '\n'
               << '\t' << arg.description << '\n';
    };
    for (const auto& flag : flags_)
        line(flag, "");
    for (const auto& action : actions_)
        line(action, "");
    for (const auto& value : values_) {
        line(value, " [VALUE]");
        if (!value.restricted)
            continue;
        stream << "\tOptions:\n";
        for (std::size_t i = 0; i < value.values.size(); ++i) {
            stream << "\t\t" << value.values[i];
            if (i < value.valueDescriptions.size())
                stream << " - " << value.valueDescriptions[i];
            stream << '\n';
        }
    }
    stream.flush();
    exitProcess(status);
    std::abort(); // exitProcess never returns in a real run
}
