#pragma once
// Reader for the safetensors weight format: an 8-byte little-endian header length, a JSON
// header mapping tensor names to {dtype, shape, data_offsets}, then the raw tensor bytes.
// The whole file is read into memory; every offset and size is checked before use, so a
// truncated or altered file is an error, never an out-of-bounds read.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace safetensors {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TensorInfo {
    std::string dtype;  // "F32", "F16", "BF16", "I64", ...
    std::vector<std::int64_t> shape;
    std::size_t begin = 0;  // byte range within the data section
    std::size_t end = 0;
};

class File {
public:
    // Throws FormatError when the file cannot be read or is not a well-formed safetensors file.
    static File read(const QString& path);
    // Parses bytes already in memory (the whole file).
    static File parse(QByteArray bytes, const QString& name);

    bool contains(const std::string& name) const { return tensors_.count(name) != 0; }
    const std::map<std::string, TensorInfo>& tensors() const { return tensors_; }

    // The tensor as 32-bit floats (F32, F16 and BF16 are accepted). Throws FormatError when the
    // tensor is absent, of another type, or its shape differs from `shape`.
    std::vector<float> floats(const std::string& name, const std::vector<std::int64_t>& shape) const;

private:
    QString name_;
    QByteArray bytes_;
    std::size_t data_start_ = 0;
    std::map<std::string, TensorInfo> tensors_;
};

}  // namespace safetensors
