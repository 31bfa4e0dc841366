// NumPy .npy, format version 1.0: a header naming the element type and the
// shape (scans, channels), then the elements in C order, little-endian.
// Codes are uint16, volts float64, whole words uint32.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "export_sink.h"

namespace tavodata {

namespace {

constexpr char kMagic[] = "\x93NUMPY";
constexpr size_t kHeaderAlign = 64;  // numpy pads the header so the data start aligned

std::string Header(const char *descr, uint64_t rows, size_t columns) {
    std::string dict =
        fmt::format("{{'descr': '{}', 'fortran_order': False, 'shape': ({}, {}), }}", descr, rows, columns);
    const size_t prefix = sizeof kMagic - 1 + 2 + 2;  // magic, version, header length
    const size_t total = (prefix + dict.size() + 1 + kHeaderAlign - 1) / kHeaderAlign * kHeaderAlign;
    dict.append(total - prefix - dict.size() - 1, ' ');
    dict.push_back('\n');
    std::string header(kMagic, sizeof kMagic - 1);
    header += '\x01';
    header += '\x00';
    header += static_cast<char>(dict.size() & 0xFF);
    header += static_cast<char>(dict.size() >> 8);
    return header + dict;
}

template <typename T>
class NpySink : public ExportSink {
public:
    NpySink(OutputFile &file, const ExportLayout &layout, const char *descr) : file_(file), layout_(layout) {
        file_.Write(Header(descr, layout.scans, layout.channels.size()));
        values_.reserve(kBufferValues);
    }

    void Write(const Chunk &chunk) override {
        const size_t columns = layout_.channels.size();
        const size_t values = chunk.count / kChannels * columns;
        if (values_.size() + values > kBufferValues) Flush();
        const size_t at = values_.size();
        values_.resize(at + values);
        T *to = values_.data() + at;
        if (columns == kChannels) {
            // All four channels in order: one flat loop the compiler vectorizes.
            for (size_t i = 0; i < chunk.count; ++i) to[i] = Value(chunk.words[i]);
        } else {
            for (size_t i = 0; i < chunk.count; i += kChannels) {
                for (int c : layout_.channels) *to++ = Value(chunk.words[i + static_cast<size_t>(c)]);
            }
        }
    }

    void Finish() override { Flush(); }

private:
    T Value(uint32_t word) const {
        if constexpr (std::is_same_v<T, double>) {
            return Volts(Code(word), layout_.scale.range);
        } else if constexpr (std::is_same_v<T, uint16_t>) {
            return static_cast<uint16_t>(Code(word));
        } else {
            return word;
        }
    }

    OutputFile &file_;
    ExportLayout layout_;
    // Rows gathered into writes of about 1 MiB.
    static constexpr size_t kBufferValues = (size_t{1} << 20) / sizeof(T);

    void Flush() {
        if constexpr (std::endian::native == std::endian::big) {
            for (T &value : values_) {
                auto *bytes = reinterpret_cast<unsigned char *>(&value);
                std::reverse(bytes, bytes + sizeof(T));
            }
        }
        file_.Write(values_.data(), values_.size() * sizeof(T));
        values_.clear();
    }

    std::vector<T> values_;
};

}  // namespace

std::unique_ptr<ExportSink> MakeNpySink(OutputFile &file, const ExportLayout &layout) {
    switch (layout.values) {
    case Values::Codes: return std::make_unique<NpySink<uint16_t>>(file, layout, "<u2");
    case Values::Volts: return std::make_unique<NpySink<double>>(file, layout, "<f8");
    case Values::Words: break;
    }
    return std::make_unique<NpySink<uint32_t>>(file, layout, "<u4");
}

}  // namespace tavodata
