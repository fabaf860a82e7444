/*
 * Models what a cleaning run should do to a data file and its log, and checks a real outcome
 * against that model. model_run walks the original in 128-byte records: it clears bit 7, counts
 * the records that had it set and builds their log lines. It stops at a short tail, at a record
 * starting with 0x1A, or at an injected read or write fault. broken_promise compares an outcome's
 * status, data and log with the fault-free model, using records_treated for the cleaned prefix on
 * disk and log_shapes for each way the log splits into model lines and an optional summary.
 */
#include "tests/support/clean_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace support {

namespace {

constexpr std::size_t record_size = 128;
// 126 characters and a line feed, as summary_line builds them.
constexpr std::size_t summary_size = 127;

Bytes line_of(std::uint8_t const* cleaned_record)
{
    // The line stops at the first zero byte among the first 126; without one
    // it takes all 126 and a line feed.
    auto const* const zero = static_cast<std::uint8_t const*>(std::memchr(cleaned_record, 0, 126));
    Bytes line(cleaned_record, zero != nullptr ? zero : cleaned_record + 126);
    if (zero == nullptr)
        line.push_back('\n');
    return line;
}

bool starts_with(Bytes const& text, std::size_t at, Bytes const& part)
{
    // The size test comes first, so a part longer than what is left is rejected before std::equal
    // could read past the end.
    return text.size() - at >= part.size() && std::equal(part.begin(), part.end(), text.begin() + long(at));
}

Bytes slice(Bytes const& data, std::size_t at, std::size_t size)
{
    return Bytes(data.begin() + long(at), data.begin() + long(at + size));
}

// The count of a summary line, when text is exactly one.
std::optional<long long> summary_count(Bytes const& text)
{
    // The text must start with a digit, so a record line of letters that happens to have this
    // length is not taken as a summary.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    std::string const digits(text.begin(), std::find(text.begin(), text.end(), ' '));
    // At most 19 digits; strtoll saturates larger values at LLONG_MAX and the rebuilt line then
    // differs, so only the exact text summary_line would write is accepted.
    if (digits.size() > 19 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long const count = std::strtoll(digits.c_str(), nullptr, 10);
    if (text != summary_line(count))
        return std::nullopt;
    return count;
}

}  // namespace

Bytes ModelRun::log() const
{
    Bytes log;
    for (auto const& line : lines)
        log.insert(log.end(), line.begin(), line.end());
    Bytes const summary = summary_line(modified);
    log.insert(log.end(), summary.begin(), summary.end());
    return log;
}

ModelRun model_run(Bytes const& original, std::optional<FaultAt> fault)
{
    // The model's data starts as a copy of the original, and records are cleaned in it in place.
    ModelRun model { original, {}, 0, 0 };
    std::uint8_t* const bytes = model.data.data();
    auto const fails = [&](FaultAt::Calls calls, std::size_t at) {
        // The fault lies in the record at offset at when its kind matches and its byte offset
        // falls in [at, at + 128).
        return fault && fault->calls == calls && fault->at >= at && fault->at < at + record_size;
    };
    std::size_t at = 0;
    for (; at < original.size(); at += record_size) {
        // The read of a tail fails too where the fault lies in it.
        if (fails(FaultAt::reads, at) && fault->at < original.size()) {
            model.failed = true;
            break;
        }
        // A tail shorter than 128 bytes, or a record whose first byte is 0x1A, ends the pass; a
        // first byte of 0x9A is not 0x1A, so that record is still treated.
        if (original.size() - at < record_size || bytes[at] == 0x1A)
            break;
        Bytes cleaned_record(bytes + at, bytes + at + record_size);
        std::uint8_t seen = 0;
        for (std::uint8_t& byte : cleaned_record) {
            // seen collects every bit set anywhere, so bit 7 in any of the 128 bytes marks the
            // record as changed, including bytes 126 and 127, which no line shows.
            seen |= byte;
            byte &= 0x7F;
        }
        if ((seen & 0x80) == 0)
            continue;
        // Counted before the write-back, so a failed write leaves the record counted but without a
        // line.
        ++model.modified;
        if (fails(FaultAt::writes, at)) {
            model.failed = true;
            break;
        }
        std::copy(cleaned_record.begin(), cleaned_record.end(), bytes + at);
        model.lines.push_back(line_of(bytes + at));
    }
    // The offset where the pass ended: for 260 bytes that is 256, with the 4-byte tail untouched;
    // on a fault, it is the failing record's offset.
    model.stop = at;
    return model;
}

std::vector<LogShape> log_shapes(ModelRun const& model, Bytes const& log)
{
    // Try every count of leading record lines: a record line may look like a
    // summary line, and an empty one adds nothing.
    std::vector<LogShape> shapes;
    std::size_t at = 0;
    for (std::size_t lines = 0;; ++lines) {
        // When nothing remains, the shape has no summary; when exactly 127 bytes remain and parse
        // as a summary counting at least as many records as there are lines, the shape has one.
        if (at == log.size()) {
            shapes.push_back({ lines, std::nullopt });
        } else if (log.size() - at == summary_size) {
            auto const count = summary_count(slice(log, at, summary_size));
            if (count && *count >= static_cast<long long>(lines))
                shapes.push_back({ lines, count });
        }
        // Stops at the first model line the log doesn't hold next; an empty line always matches,
        // so several line counts can share one offset.
        if (lines == model.lines.size() || !starts_with(log, at, model.lines[lines]))
            break;
        at += model.lines[lines].size();
    }
    return shapes;
}

std::size_t records_treated(ModelRun const& model, Bytes const& data)
{
    std::size_t records = 0;
    // Counts the leading whole records before stop that equal the model's cleaned data; a record
    // without bit 7 equals the original too, so it extends the prefix.
    while ((records + 1) * record_size <= model.stop
        && std::equal(data.begin() + long(records * record_size), data.begin() + long((records + 1) * record_size),
            model.data.begin() + long(records * record_size)))
        ++records;
    return records;
}

std::string broken_promise(Bytes const& original, std::optional<Bytes> const& earlier_log, Outcome const& outcome)
{
    Bytes const& data = outcome.data;
    if (outcome.status != 0 && outcome.status != 1 && outcome.status != 3)
        return "exit status " + std::to_string(outcome.status);
    if (data.size() != original.size())
        return "the length changed from " + std::to_string(original.size()) + " to " + std::to_string(data.size());
    ModelRun const model = model_run(original);
    std::uint8_t const* const now = data.data();
    std::uint8_t const* const was = original.data();
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Each changed byte must be the original with bit 7 cleared and lie before stop; for 0xC1,
        // only 0x41 is allowed.
        if (now[i] != was[i] && (now[i] != (was[i] & 0x7F) || i >= model.stop))
            return "byte " + std::to_string(i) + " changed from " + std::to_string(original[i]) + " to "
                + std::to_string(data[i]);
    }
    std::size_t const treated = records_treated(model, data);
    // Past the leading cleaned records, every record up to stop must still match the original, so
    // cleaning went in order and stopped at the first record it left.
    for (std::size_t at = treated * record_size; at < model.stop; at += record_size) {
        if (!std::equal(data.begin() + long(at), data.begin() + long(at + record_size), original.begin() + long(at)))
            return "record " + std::to_string(at / record_size) + " changed after record " + std::to_string(treated)
                + " was left";
    }
    if (outcome.status == 1 && data != original)
        return "status 1 with the data file changed";

    if (!outcome.log) {
        if (earlier_log)
            return "the earlier log is gone";
        return "";
    }
    // A log unchanged from the earlier run carries nothing to check.
    if (earlier_log && *outcome.log == *earlier_log)
        return "";
    auto const shapes = log_shapes(model, *outcome.log);
    if (shapes.empty()) {
        std::size_t const shown = std::min<std::size_t>(outcome.log->size(), 200);
        return "the log is not record lines and a summary line; it ends with: "
            + show(slice(*outcome.log, outcome.log->size() - shown, shown));
    }
    if (outcome.status == 1 && !outcome.log->empty())
        return "status 1 with a log written";
    long long cleaned_on_disk = 0;
    // Records in the cleaned prefix that differ from the original, meaning they had bit 7 set and
    // were written back.
    for (std::size_t at = 0; at < treated * record_size; at += record_size) {
        if (!std::equal(data.begin() + long(at), data.begin() + long(at + record_size), original.begin() + long(at)))
            ++cleaned_on_disk;
    }
    auto const broken_by = [&](LogShape const& shape) -> std::string {
        // A record's line follows its write-back, so every record with a
        // line is cleaned on disk.
        if (static_cast<long long>(shape.lines) > cleaned_on_disk)
            return std::to_string(shape.lines) + " records have lines, but only " + std::to_string(cleaned_on_disk)
                + " were cleaned";
        if (!shape.summary)
            return "";
        // Records cleaned on disk were all counted before their write-back.
        if (*shape.summary < cleaned_on_disk)
            return "the summary counts " + std::to_string(*shape.summary) + " records, but "
                + std::to_string(cleaned_on_disk) + " were cleaned";
        // model.lines holds one line for each record the fault-free pass would change.
        if (*shape.summary > static_cast<long long>(model.lines.size()))
            return "the summary counts more records than changed";
        // Only the record in hand when the pass failed may lack its line.
        if (*shape.summary > static_cast<long long>(shape.lines) + 1)
            return "the summary counts " + std::to_string(*shape.summary) + " records, but only "
                + std::to_string(shape.lines) + " have lines";
        return "";
    };
    // Empty lines make the shape ambiguous; one that keeps every promise will do.
    std::string first;
    for (LogShape const& shape : shapes) {
        std::string const why = broken_by(shape);
        if (why.empty())
            return "";
        if (first.empty())
            first = why;
    }
    // Otherwise, the reason the first shape fails, which is the shape with the fewest record
    // lines.
    return first;
}

}  // namespace support
