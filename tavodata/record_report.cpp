/*
 * Prints the run record and checks it against the files. PrintRecordHead says where the record is,
 * or why it is absent or unread, and both PrintRecord and CheckRecord go on only when it was read.
 * Fields that were left out show through Unusable, with the reason stored in the record's
 * problems. Both compare the record with the files through CompareRecord, and CheckRecord returns
 * a RecordVerdict whose saysNotWhole and disagrees flags carry what it found.
 */
#include "record_report.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cmath>

#include "run_files.h"

namespace tavodata {

// Turns a stored problem into "not usable (rate_set: "fast" is not a number)", cutting the
// trailing "; left out" and keeping at most 120 characters; without a stored problem the result is
// just "not usable".
std::string Unusable(const RunRecord &record, const std::string &field) {
    const std::string *problem = record.Problem(field);
    if (!problem) return "not usable";
    constexpr std::string_view kLeftOut = "; left out";
    std::string_view why = *problem;
    if (why.size() >= kLeftOut.size() && why.substr(why.size() - kLeftOut.size()) == kLeftOut) {
        why.remove_suffix(kLeftOut.size());
    }
    return fmt::format("not usable ({})", Printable(std::string(why), 120));
}

std::string EndedText(const RunRecord &record) {
    // There are three states: unreadable, null (not ended), or a text, and any text but "complete"
    // is an early stop.
    if (!record.endedRead) return Unusable(record, "ended");
    if (!record.ended) return "not recorded: the run was still going, or the program ended without closing the record";
    if (*record.ended == kEndedComplete) return kEndedComplete;
    return fmt::format("{}: the run stopped before its end", Printable(*record.ended));
}

namespace {

// "record: PATH", or why there is none; whether there is one to go on with.
bool PrintRecordHead(std::ostream &out, const RecordState &state) {
    // An empty path prints nothing, because the arguments name no place for a record.
    if (state.path.empty()) return false;
    if (state.read) {
        fmt::print(out, "record: {}\n", state.path);
    } else if (state.unreadable.empty()) {
        fmt::print(out, "record: none ({} is not there)\n", state.path);
    } else {
        fmt::print(out, "record: {} not read, {}\n", state.path, state.unreadable);
    }
    return state.read.has_value();
}

}  // namespace

void PrintRecord(std::ostream &out, const RecordState &state, const Run &run) {
    if (!PrintRecordHead(out, state)) return;
    const RunRecord &r = *state.read;
    // Labels are padded to 15 characters so the values line up.
    const auto line = [&](const char *what, const std::string &value) { fmt::print(out, "  {:<15}{}\n", what, value); };

    std::string rateSet = r.rateSet ? fmt::format("{} scans/s", Number(*r.rateSet)) : Unusable(r, "rate_set");
    if (r.divisor) rateSet += fmt::format(" (divisor {})", *r.divisor);
    line("rate set:", rateSet);
    // A null tolerance reads "not recorded"; a missing or bad one has a problem, and the reason is
    // shown.
    if (r.rateMeasured) {
        line("rate measured:", r.rateMeasuredTolerance
                                   ? fmt::format("{} +- {} scans/s", Number(*r.rateMeasured), Number(*r.rateMeasuredTolerance))
                                   : fmt::format("{} scans/s, tolerance {}", Number(*r.rateMeasured),
                                                 r.HasProblem("rate_measured_tolerance")
                                                     ? Unusable(r, "rate_measured_tolerance")
                                                     : std::string("not recorded")));
    } else {
        // A null rate_measured leaves no problem and means nothing was measured.
        line("rate measured:", r.HasProblem("rate_measured") ? Unusable(r, "rate_measured") : "not measured");
    }
    line("started:", r.started ? Printable(*r.started) : Unusable(r, "started"));
    line("seconds asked:", r.secondsAsked ? fmt::format("{}", *r.secondsAsked) : Unusable(r, "seconds_asked"));
    line("ended:", EndedText(r));
    // lossRead false is shown as unusable; a loss that was read but is empty is the null "none".
    line("loss:", !r.lossRead ? Unusable(r, "loss") : r.loss ? DescribeLoss(*r.loss) : std::string("none"));
    line("scans saved:", r.scansSaved ? fmt::format("{}", *r.scansSaved) : Unusable(r, "scans_saved"));
    line("files:", r.files ? fmt::format("{}", r.files->size()) : Unusable(r, "files"));
    if (r.channels && *r.channels != kChannels) line("channels:", fmt::format("{}", *r.channels));

    const RecordComparison comparison = CompareRecord(r, run, state.wholeRun);
    if (comparison.disagreements.empty()) {
        // Agreement when only some listed files were read is flagged as such, since the totals
        // were not compared.
        fmt::print(out, "  the record agrees with the files{}\n",
                   comparison.wholeRecord ? "" : " read (only some of its files were given)");
        return;
    }
    fmt::print(out, "  the record DISAGREES with the files:\n");
    for (const auto &note : comparison.disagreements) fmt::print(out, "    {}\n", note);
}

namespace {

// Plural for any count but exactly 1: "1 scan", "2.5 scans".
std::string Scans(double n) { return fmt::format("{} scan{}", Number(n), n == 1 ? "" : "s"); }

// The recorded loss against the scans missing in the gaps, when known.
// Returns whether they agree; a missing loss is the worst case and is said
// loudest.
bool CheckLoss(std::ostream &out, const RunRecord &r, std::optional<uint64_t> missing, RecordVerdict &verdict) {
    // An unreadable loss cannot be compared and counts as agreement.
    if (!r.lossRead) {
        fmt::print(out, "  loss: {}{}\n", Unusable(r, "loss"),
                   missing ? ": the gaps cannot be held against it" : "");
        return true;
    }
    if (!r.loss) {
        // A null loss agrees with no gaps or with unknown gaps, and disagrees when scans are
        // missing.
        if (!missing) {
            fmt::print(out, "  loss: none recorded\n");
        } else if (*missing == 0) {
            fmt::print(out, "  loss: none recorded, none found\n");
        } else {
            fmt::print(out, "  LOSS NOT REPORTED: the program reported no loss although {} {} missing\n", *missing,
                       *missing == 1 ? "scan is" : "scans are");
            return false;
        }
        return true;
    }
    const RecordedLoss &loss = *r.loss;
    // A recorded loss with unknown gaps marks the run not whole without a disagreement.
    if (!missing) {
        verdict.saysNotWhole = true;
        fmt::print(out, "  loss: {} recorded: the run is not whole (--counting finds the gaps in the counting source's data)\n",
                   DescribeLoss(loss));
        return true;
    }
    const double found = static_cast<double>(*missing);
    if (*missing == 0) {
        fmt::print(out, "  loss: {} recorded, yet no scan is missing: a loss reported where there was none\n",
                   DescribeLoss(loss));
        return false;
    }
    // The count found agrees when it is within the tolerance either way: with 100 +- 5 recorded,
    // 103 found agrees, while 110 found is "10 scans more than recorded".
    const double off = found - loss.scans;
    if (std::fabs(off) <= loss.tolerance) {
        fmt::print(out, "  loss: {} recorded; the {} missing in the gaps agree with it\n", DescribeLoss(loss),
                   Scans(found));
        return true;
    }
    fmt::print(out, "  loss: {} recorded; the {} missing in the gaps do NOT agree with it ({} {} than recorded, beyond its "
                    "tolerance)\n",
               DescribeLoss(loss), Scans(found), Scans(std::fabs(off)), off > 0 ? "more" : "fewer");
    return false;
}

}  // namespace

// `missing` is the count of scans missing in the gaps, or nullopt when they were not counted.
RecordVerdict CheckRecord(std::ostream &out, const RecordState &state, const Run &run, std::optional<uint64_t> missing) {
    RecordVerdict verdict;
    if (!PrintRecordHead(out, state)) return verdict;
    const RunRecord &r = *state.read;
    // Any ending other than "complete", including an unknown text, marks the run not whole.
    if (r.EndedBadly()) {
        verdict.saysNotWhole = true;
        fmt::print(out, "  ENDED EARLY: {}\n", EndedText(r));
    } else {
        fmt::print(out, "  ended: {}\n", EndedText(r));
    }
    const RecordComparison comparison = CompareRecord(r, run, state.wholeRun);
    // The loss is held against the gaps only when every listed file was read; when only some were
    // read, a recorded loss just marks the run not whole.
    if (comparison.wholeRecord) {
        if (!CheckLoss(out, r, missing, verdict)) verdict.disagrees = true;
    } else if (r.loss) {
        verdict.saysNotWhole = true;
        fmt::print(out, "  loss: {} recorded for the whole run (give all its files to hold the gaps against it)\n",
                   DescribeLoss(*r.loss));
    }
    // Disagreements between the record and the files set `disagrees` on their own, whatever the
    // loss check found.
    if (!comparison.disagreements.empty()) {
        verdict.disagrees = true;
        fmt::print(out, "  the record DISAGREES with the files:\n");
        for (const auto &note : comparison.disagreements) fmt::print(out, "    {}\n", note);
    }
    return verdict;
}

}  // namespace tavodata
