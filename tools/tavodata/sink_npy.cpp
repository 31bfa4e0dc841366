// NumPy .npy, format version 1.0: a header naming the element type and the
// shape (scans, channels), then the elements in C order, little-endian.
// Codes are uint16, volts float64, whole words uint32.
#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "export_sink.h"

namespace tavodata {

namespace {

constexpr char kMagic[] = "\x93NUMPY";
constexpr size_t kHeaderAlign = 64;  // numpy pads the header so the data start aligned

template <typename T>
void PutLittleEndian(T value, unsigned char *to) {
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    std::memcpy(to, &value, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < sizeof value / 2; ++i) std::swap(to[i], to[sizeof value - 1 - i]);
    }
}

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
        bytes_.resize(WordStream::kBufferWords / kChannels * layout.channels.size() * sizeof(T));
    }

    void Write(const Chunk &chunk) override {
        unsigned char *to = bytes_.data();
        for (size_t i = 0; i < chunk.count; i += kChannels) {
            for (int c : layout_.channels) {
                PutLittleEndian(Value(chunk.words[i + static_cast<size_t>(c)]), to);
                to += sizeof(T);
            }
        }
        file_.Write(bytes_.data(), static_cast<size_t>(to - bytes_.data()));
    }

    void Finish() override {}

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
    std::vector<unsigned char> bytes_;  // one chunk's rows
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
