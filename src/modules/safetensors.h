#pragma once
// Reader for the safetensors weight format: an 8-byte little-endian header length, a JSON
// header mapping tensor names to {dtype, shape, data_offsets}, then the raw tensor bytes.
// The header is read and checked when the file is opened; each tensor is read on request
// straight into its destination, so loading never holds the file and the weights at once.
// Every offset and size is checked first: a truncated or altered file is an error, never an
// out-of-bounds read.
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QString>

#include <cstdint>
#include <map>
#include <memory>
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
    static File open(const QString& path);
    // The same for the bytes of a whole file held in memory; `name` is used in messages.
    static File parse(const QByteArray& bytes, const QString& name);

    bool contains(const std::string& name) const { return tensors_.count(name) != 0; }
    const std::map<std::string, TensorInfo>& tensors() const { return tensors_; }

    // The tensor as 32-bit floats (F32, F16 and BF16 are accepted). Throws FormatError when the
    // tensor is absent, of another type, or its shape differs from `shape`.
    std::vector<float> floats(const std::string& name, const std::vector<std::int64_t>& shape) const;

private:
    static File from_device(std::unique_ptr<QIODevice> device, const QString& name);

    QString name_;
    std::unique_ptr<QIODevice> device_;
    std::size_t data_start_ = 0;
    std::map<std::string, TensorInfo> tensors_;
};

}  // namespace safetensors
