// CSV: a header row, then one row a scan: its time (or its number when the
// rate is not known) and the selected channels.
#include <fmt/format.h>

#include "export_sink.h"

namespace tavodata {

namespace {

// Rows are built as text in one memory buffer and written to the file only when it reaches
// kFlushBytes or at Finish, so rows still in the buffer reach the file only if Finish is called.
class CsvSink : public ExportSink {
public:
    // The header row goes into the buffer and is written with the first flush.
    CsvSink(OutputFile &file, const ExportLayout &layout) : file_(file), layout_(layout) {
        text_.append(std::string_view(layout.scale.HasTime() ? "time" : "scan"));
        for (int c : layout.channels) fmt::format_to(std::back_inserter(text_), ",ch{}", c);
        text_.push_back('\n');
    }

    void Write(const Chunk &chunk) override {
        auto out = std::back_inserter(text_);
        for (size_t i = 0; i < chunk.count; i += kChannels) {
            // chunk.first counts words, so the scan number is the word index over four: with first
            // 8192 and i 4 it is 2049.
            const uint64_t scan = (chunk.first + i) / kChannels;
            if (layout_.scale.HasTime()) {
                fmt::format_to(out, "{}", layout_.scale.Seconds(scan));
            } else {
                Integer(scan);
            }
            for (int c : layout_.channels) {
                text_.push_back(',');
                // The word of channel c within the current scan.
                const uint32_t word = chunk.words[i + static_cast<size_t>(c)];
                switch (layout_.values) {
                case Values::Codes: Integer(Code(word)); break;
                case Values::Words: Integer(word); break;
                case Values::Volts: fmt::format_to(out, "{}", Volts(Code(word), layout_.scale.range)); break;
                }
            }
            text_.push_back('\n');
            // Checked after each whole row, so a flush never splits a row and the buffer passes 1
            // MiB by at most one row.
            if (text_.size() >= kFlushBytes) Flush();
        }
    }

    void Finish() override { Flush(); }

private:
    static constexpr size_t kFlushBytes = 1u << 20;

    // fmt::format_int turns the number into digits without parsing a format string, and the digits
    // are appended straight to the buffer.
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
};

}  // namespace

std::unique_ptr<ExportSink> MakeCsvSink(OutputFile &file, const ExportLayout &layout) {
    return std::make_unique<CsvSink>(file, layout);
}

}  // namespace tavodata
