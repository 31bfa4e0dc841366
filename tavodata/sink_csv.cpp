// CSV: a header row, then one row a scan: its time (or its number when the
// rate is not known) and the selected channels.
//
// Formatting numbers is what a CSV export spends its time on, so: volts come
// from a table of the 4096 codes; at a whole-number rate R the time of scan
// s is written from integers, s / R and the remainder, rounded to a
// thousandth of a scan period and without trailing zeros.
#include <fmt/format.h>

#include <cmath>
#include <string>
#include <vector>

#include "export_sink.h"

namespace tavodata {

namespace {

class CsvSink : public ExportSink {
public:
    CsvSink(OutputFile &file, const ExportLayout &layout) : file_(file), layout_(layout) {
        text_.append(std::string_view(layout.scale.HasTime() ? "time" : "scan"));
        for (int c : layout.channels) fmt::format_to(std::back_inserter(text_), ",ch{}", c);
        text_.push_back('\n');
        if (layout.values == Values::Volts) {
            for (int code = 0; code < kCodeSteps; ++code) volts_.push_back(fmt::format("{}", Volts(code, layout.scale.range)));
        }
        const double rate = layout.scale.rate;
        if (rate >= 1 && rate <= kMaxWholeRate && rate == std::floor(rate)) {
            wholeRate_ = static_cast<uint64_t>(rate);
            while (fractionScale_ < wholeRate_ * 1000) {
                fractionScale_ *= 10;
                ++fractionDigits_;
            }
        }
    }

    void Write(const Chunk &chunk) override {
        for (size_t i = 0; i < chunk.count; i += kChannels) {
            const uint64_t scan = (chunk.first + i) / kChannels;
            if (!layout_.scale.HasTime()) {
                Integer(scan);
            } else if (wholeRate_ != 0) {
                Time(scan);
            } else {
                fmt::format_to(std::back_inserter(text_), "{}", layout_.scale.Seconds(scan));
            }
            for (int c : layout_.channels) {
                text_.push_back(',');
                const uint32_t word = chunk.words[i + static_cast<size_t>(c)];
                switch (layout_.values) {
                case Values::Codes: Integer(Code(word)); break;
                case Values::Words: Integer(word); break;
                case Values::Volts: text_.append(volts_[Code(word)]); break;
                }
            }
            text_.push_back('\n');
            if (text_.size() >= kFlushBytes) Flush();
        }
    }

    void Finish() override { Flush(); }

private:
    static constexpr size_t kFlushBytes = 1u << 20;
    static constexpr double kMaxWholeRate = 1e9;  // keeps remainder * fractionScale_ in 64 bits

    // seconds = scan / R: the whole seconds, then the remainder's decimals.
    void Time(uint64_t scan) {
        Integer(scan / wholeRate_);
        const uint64_t fraction = ((scan % wholeRate_) * fractionScale_ + wholeRate_ / 2) / wholeRate_;
        if (fraction == 0) return;
        char digits[24];
        int n = fractionDigits_;
        uint64_t f = fraction;
        for (int k = n - 1; k >= 0; --k, f /= 10) digits[k] = static_cast<char>('0' + f % 10);
        while (digits[n - 1] == '0') --n;
        text_.push_back('.');
        text_.append(digits, digits + n);
    }

    void Integer(uint64_t value) {
        const fmt::format_int text(value);
        text_.append(text.data(), text.data() + text.size());
    }
    void Flush() {
        file_.Write(text_.data(), text_.size());
        text_.clear();
    }

    OutputFile &file_;
    ExportLayout layout_;
    fmt::memory_buffer text_;
    std::vector<std::string> volts_;  // by code
    uint64_t wholeRate_ = 0;          // the rate when it is a whole number
    uint64_t fractionScale_ = 1;      // 10^fractionDigits_, at least 1000 R
    int fractionDigits_ = 0;
};

}  // namespace

std::unique_ptr<ExportSink> MakeCsvSink(OutputFile &file, const ExportLayout &layout) {
    return std::make_unique<CsvSink>(file, layout);
}

}  // namespace tavodata
