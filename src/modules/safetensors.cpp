/*
 * Reads named tensors from a safetensors file or memory block as 32-bit floats. Both entry points
 * wrap their source in a QIODevice and pass it to from_device, which checks the whole header and
 * records each tensor's type, shape and byte range. The resulting File owns the device, and floats
 * later seeks in it to fetch one tensor. Because the ranges were checked against the file size at
 * opening, floats only has to compare the name, shape and type it was asked for.
 */
#include "modules/safetensors.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <limits>

namespace safetensors {

namespace {

// Bytes per element. Zero stands for an unknown type, which from_device refuses.
std::size_t dtype_size(const std::string& dtype)
{
    if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
    if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
    if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
    if (dtype == "I8" || dtype == "U8" || dtype == "BOOL" || dtype == "F8_E4M3" || dtype == "F8_E5M2") return 1;
    return 0;
}

// Widens an IEEE half (1 sign, 5 exponent and 10 mantissa bits) to a float (1, 8 and 23). Every
// half value has an exact float, so nothing is rounded.
float half_to_float(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    std::uint32_t exp = (h >> 10) & 0x1fu;
    std::uint32_t mant = h & 0x3ffu;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: renormalise
            // A subnormal half has no implicit leading 1, but as a float it is a normal number.
            // The mantissa is shifted until bit 10 is set, lowering the exponent each time. For
            // 0x0001 that takes ten shifts, so the exponent goes from 113 to 103, which is 2^-24.
            // The mask then drops the leading bit, which a float implies.
            exp = 127 - 15 + 1;
            while ((mant & 0x400u) == 0) {
                mant <<= 1;
                --exp;
            }
            bits = sign | (exp << 23) | ((mant & 0x3ffu) << 13);
        }
    } else if (exp == 0x1f) {
        // An all-ones exponent stays all ones: mantissa zero is infinity, anything else remains
        // NaN.
        bits = sign | 0x7f800000u | (mant << 13);
    } else {
        // Moves the exponent from bias 15 to bias 127: 0x3C00 has exponent 15, which becomes 127,
        // the float 1.0.
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    return std::bit_cast<float>(bits);
}

QString shape_text(const std::vector<std::int64_t>& shape)
{
    QStringList parts;
    for (auto d : shape) parts << QString::number(d);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

}  // namespace

File File::open(const QString& path)
{
    auto f = std::make_unique<QFile>(path);
    if (!f->open(QIODevice::ReadOnly))
        throw FormatError(QStringLiteral("cannot read %1: %2").arg(path, f->errorString()).toStdString());
    return from_device(std::move(f), path);
}

File File::parse(const QByteArray& bytes, const QString& name)
{
    auto b = std::make_unique<QBuffer>();
    // The data has to be set before the buffer is opened; QBuffer ignores setData while open.
    b->setData(bytes);
    b->open(QIODevice::ReadOnly);
    return from_device(std::move(b), name);
}

File File::from_device(std::unique_ptr<QIODevice> device, const QString& name)
{
    // The header length and the tensors are copied into memory without swapping bytes, so a
    // big-endian build is stopped here.
    static_assert(std::endian::native == std::endian::little, "tensor bytes are read as they are stored");
    auto fail = [&](const QString& why) {
        return FormatError(QStringLiteral("%1 is not a valid safetensors file: %2").arg(name, why).toStdString());
    };
    const auto size = std::uint64_t(device->size());
    std::uint64_t header_len = 0;
    // The size test comes first, so that size - 8 below cannot wrap round.
    if (size < 8 || device->read(reinterpret_cast<char*>(&header_len), 8) != 8)
        throw fail(QStringLiteral("it is too short"));
    // Compared by subtraction, because 8 + header_len could overflow for a huge stored length.
    if (header_len > size - 8) throw fail(QStringLiteral("the header runs past the end of the file"));
    const QByteArray header_bytes = device->read(qint64(header_len));
    if (std::uint64_t(header_bytes.size()) != header_len) throw fail(QStringLiteral("the header cannot be read"));

    // The last argument turns parse exceptions off; bad JSON comes back as a discarded value,
    // reported as a FormatError like the other faults.
    nlohmann::json header = nlohmann::json::parse(header_bytes.begin(), header_bytes.end(), nullptr, false);
    if (header.is_discarded()) throw fail(QStringLiteral("the header is not JSON"));
    if (!header.is_object()) throw fail(QStringLiteral("the header is not a JSON object"));

    File file;
    file.name_ = name;
    file.data_start_ = 8 + std::size_t(header_len);
    // Offsets in the header count from the end of the header. In a 1000-byte file with a 92-byte
    // header, data starts at 100 and offsets may go up to 900.
    const std::uint64_t data_size = size - file.data_start_;
    for (const auto& [key, value] : header.items()) {
        if (key == "__metadata__") continue;
        const QString tensor = QString::fromStdString(key);
        // Each key is tested with contains before it is read, since operator[] on a const JSON
        // object requires the key to exist.
        if (!value.is_object() || !value.contains("dtype") || !value["dtype"].is_string() || !value.contains("shape") ||
            !value["shape"].is_array() || !value.contains("data_offsets") || !value["data_offsets"].is_array() ||
            value["data_offsets"].size() != 2)
            throw fail(QStringLiteral("the entry of %1 is malformed").arg(tensor));
        TensorInfo info;
        info.dtype = value["dtype"].get<std::string>();
        const std::size_t elem = dtype_size(info.dtype);
        if (elem == 0)
            throw fail(QStringLiteral("%1 has the unknown type %2").arg(tensor, QString::fromStdString(info.dtype)));
        // Starting at 1 gives a scalar, whose shape is empty, one element.
        std::uint64_t count = 1;
        for (const auto& d : value["shape"]) {
            if (!d.is_number_unsigned()) throw fail(QStringLiteral("the shape of %1 is malformed").arg(tensor));
            const auto dim = d.get<std::uint64_t>();
            // Dividing first keeps the product within 32 bits, so count * elem below cannot
            // overflow 64. For 65536 x 65536 the limit is 65535 and the shape is refused. A zero
            // dimension skips the division and makes the tensor empty.
            if (dim != 0 && count > std::numeric_limits<std::uint32_t>::max() / dim)
                throw fail(QStringLiteral("the shape of %1 is too large").arg(tensor));
            count *= dim;
            info.shape.push_back(std::int64_t(dim));
        }
        const auto& off = value["data_offsets"];
        if (!off[0].is_number_unsigned() || !off[1].is_number_unsigned())
            throw fail(QStringLiteral("the offsets of %1 are malformed").arg(tensor));
        const auto begin = off[0].get<std::uint64_t>();
        const auto end = off[1].get<std::uint64_t>();
        // With begin <= end settled here, the subtraction in the next check cannot wrap. That
        // check wants the exact size: F32 of shape [2, 3] must span 24 bytes.
        if (begin > end || end > data_size) throw fail(QStringLiteral("the data of %1 lies outside the file").arg(tensor));
        if (end - begin != count * elem) throw fail(QStringLiteral("the data of %1 does not match its shape").arg(tensor));
        info.begin = std::size_t(begin);
        info.end = std::size_t(end);
        file.tensors_.emplace(key, std::move(info));
    }
    file.device_ = std::move(device);
    return file;
}

// Although const, this moves the position of the one device the File owns, so calls on the same
// File must not overlap.
std::vector<float> File::floats(const std::string& name, const std::vector<std::int64_t>& shape) const
{
    const QString tensor = QString::fromStdString(name);
    auto it = tensors_.find(name);
    if (it == tensors_.end()) throw FormatError(QStringLiteral("%1 lacks the tensor %2").arg(name_, tensor).toStdString());
    const TensorInfo& info = it->second;
    // The dimensions must be equal one by one: [1, 768] is not accepted for [768], though both
    // hold 768 values.
    if (info.shape != shape)
        throw FormatError(QStringLiteral("%1: the tensor %2 has the shape %3, expected %4")
                              .arg(name_, tensor, shape_text(info.shape), shape_text(shape))
                              .toStdString());
    const std::size_t bytes = info.end - info.begin;
    auto read_into = [&](char* dest) {
        if (!device_->seek(qint64(data_start_ + info.begin)) || device_->read(dest, qint64(bytes)) != qint64(bytes))
            throw FormatError(QStringLiteral("%1: the tensor %2 cannot be read").arg(name_, tensor).toStdString());
    };
    std::vector<float> out;
    if (info.dtype == "F32") {
        // F32 bytes are already floats and go straight into the result, without a second buffer.
        out.resize(bytes / 4);
        read_into(reinterpret_cast<char*>(out.data()));
    } else if (info.dtype == "F16" || info.dtype == "BF16") {
        std::vector<std::uint16_t> half(bytes / 2);
        read_into(reinterpret_cast<char*>(half.data()));
        out.resize(half.size());
        const bool bf16 = info.dtype == "BF16";
        // BF16 is the upper half of a 32-bit float, so a shift is enough: 0x3F80 becomes
        // 0x3F800000, which is 1.0.
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = bf16 ? std::bit_cast<float>(std::uint32_t(half[i]) << 16) : half_to_float(half[i]);
    } else {
        // Integer and other types pass the check at opening and are refused only when asked for
        // here, so a file may carry them beside its weights.
        throw FormatError(QStringLiteral("%1: the tensor %2 has the type %3, expected floating point")
                              .arg(name_, tensor, QString::fromStdString(info.dtype))
                              .toStdString());
    }
    return out;
}

}  // namespace safetensors
