// What the tool makes of a data file, worked out independently of it, and the
// promise every run keeps whatever fails during it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace support {

// A fault of the data file at one byte, as a bad sector or a full volume
// gives: every read, or every write, whose range holds byte `at` fails.
struct FaultAt {
    enum Calls { reads, writes };
    Calls calls;
    std::size_t at;
};

// A run as the one-record-at-a-time loop makes it: read a record, stop at a
// short read or the end-of-text marker, clear bit 7, and write a changed
// record back before its line is logged.
struct ModelRun {
    Bytes data;  // the data file afterwards
    std::vector<Bytes> lines;  // what each changed record adds to the log, in order
    long long modified { 0 };  // the summary's count: a failed write-back counts, without a line
    std::size_t stop { 0 };  // where the pass stops; no byte from here on changes
    bool failed { false };  // a read or a write-back of the pass met the fault

    // The record lines and the summary line.
    Bytes log() const;
};

ModelRun model_run(Bytes const& original, std::optional<FaultAt> fault = std::nullopt);

// What a run left behind.
struct Outcome {
    int status;
    Bytes data;
    std::optional<Bytes> log;  // none when there is no log file
};

// The log as the first `lines` record lines and, when present, the summary
// line for `summary` records.
struct LogShape {
    std::size_t lines;
    std::optional<long long> summary;
};

// Each way log is made of the model's record lines and a summary line; none
// when it is not such a log. More than one where record lines are empty. A
// summary never counts fewer records than have lines.
std::vector<LogShape> log_shapes(ModelRun const& model, Bytes const& log);

// Checks what every run must leave, whatever failed: status 0, 1 or 3, and 1
// only with the data file untouched; the same length; every byte its original
// or the original with bit 7 cleared; nothing changed from the stop on; the
// records treated in full up to some record and untouched from there on; a
// log that is the earlier one, or record lines and at most one summary line,
// where every record with a line is cleaned on disk and the summary counts at
// least the records cleaned on disk and at most one record more than have
// lines. Returns the first broken promise, or "" when all hold.
std::string broken_promise(Bytes const& original, std::optional<Bytes> const& earlier_log, Outcome const& outcome);

// How many whole records, from the first, hold the model's result.
std::size_t records_treated(ModelRun const& model, Bytes const& data);

}  // namespace support
