// A journal of JSON records, one compact record per line, that processes append to in
// place and that is cut back to its newest records once it grows too long. The move
// journal and the landed-events journal are both of this kind.
//
// Lines end at "\n" alone, so a record holding a raw U+2028 or carriage return from
// another writer stays whole. A record is a line that is neither blank nor invalid
// UTF-8; a line that is (a torn write, stray bytes) is passed over by readers and spoils
// nothing else. Appends and trims of the suite's processes take turns through an flock
// on lockPath(); readers need no lock, since a batch grows the file in one write and a
// trim replaces it atomically.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class JsonLinesJournal {
public:
    struct Limits {
        size_t trimAbove;     // an append that leaves more lines than this trims
        size_t keepAfterTrim; // the newest records a trim keeps
        bool blankLinesCount; // whether blank lines count toward trimAbove
    };

    JsonLinesJournal(std::string path, Limits limits);

    std::string lockPath() const { return path_ + ".lock"; }

    // Writes one compact line per record in one write at the end of the journal (on a
    // line of its own when the last line was left torn), creating the folder and the
    // file when needed, then trims. A record that cannot be written (a NaN, too deep) is
    // left out; when none is left nothing is touched. `afterTrim` learns how many records
    // a trim dropped while the lock is still held. False when the batch was not written.
    bool append(const std::vector<nlohmann::json>& records,
                const std::function<void(size_t dropped)>& afterTrim = {}) const;

    // The record lines, oldest first; nothing when the journal cannot be read.
    std::optional<std::vector<std::string>> records() const;

private:
    void trimLocked(const std::function<void(size_t dropped)>& afterTrim) const;

    std::string path_;
    Limits limits_;
};
