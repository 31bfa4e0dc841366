// NumPy .npy, format version 1.0: a header naming the element type and the
// shape (scans, channels), then the elements in C order, little-endian.
// Codes are uint16, volts float64, whole words uint32.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "block_writer.h"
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
    NpySink(OutputFile &file, const ExportLayout &layout, const char *descr)
        : layout_(layout), writer_(file, kBlockBytes) {
        file.Write(Header(descr, layout.scans, layout.channels.size()));
    }

    void Write(const Chunk &chunk) override {
        const size_t columns = layout_.channels.size();
        for (size_t i = 0; i < chunk.count;) {
            const size_t room = (kBlockValues - used_) / columns;
            if (room == 0) {
                Flush();
                continue;
            }
            const size_t scans = std::min(room, (chunk.count - i) / kChannels);
            const uint32_t *from = chunk.words + i;
            T *to = reinterpret_cast<T *>(writer_.Block()) + used_;
            if (columns == kChannels) {
                // All four channels in order: one flat loop the compiler vectorizes.
                for (size_t k = 0; k < scans * kChannels; ++k) to[k] = Value(from[k]);
            } else {
                for (size_t k = 0; k < scans * kChannels; k += kChannels) {
                    for (int c : layout_.channels) *to++ = Value(from[k + static_cast<size_t>(c)]);
                }
            }
            used_ += scans * columns;
            i += scans * kChannels;
        }
    }

    void Finish() override {
        if (used_ != 0) Flush();
        writer_.Finish();
    }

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

    void Flush() {
        T *values = reinterpret_cast<T *>(writer_.Block());
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < used_; ++i) {
                auto *bytes = reinterpret_cast<unsigned char *>(values + i);
                std::reverse(bytes, bytes + sizeof(T));
            }
        }
        writer_.Hand(used_ * sizeof(T));
        used_ = 0;
    }

    // Blocks of 2 MiB, written by the writer thread while the next is made.
    static constexpr size_t kBlockBytes = size_t{2} << 20;
    static constexpr size_t kBlockValues = kBlockBytes / sizeof(T);

    ExportLayout layout_;
    BlockWriter writer_;
    size_t used_ = 0;  // values in the block being filled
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
