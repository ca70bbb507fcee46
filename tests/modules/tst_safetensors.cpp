/*
 * Tests the safetensors reader on files put together by hand: an 8-byte header length, a JSON
 * header, then the raw tensor data. Small builders make these parts, and the tests check the
 * values read, the widening of 16-bit floats and the errors for broken files or wrong requests.
 * Most input is parsed from memory; the last test goes through a real file. The builders copy
 * numbers in the byte order of the host while the format is little-endian, so the tests need a
 * little-endian machine.
 */
#include "modules/safetensors.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <cstring>

using safetensors::File;
using safetensors::FormatError;

namespace {

// A negative claimed_len writes the true header size; another value is written as given, which
// lets a test claim a length the file does not have. Offsets in the header count from the start of
// data, not of the file.
QByteArray with_header(const QByteArray& header, const QByteArray& data, qint64 claimed_len = -1)
{
    const std::uint64_t len = claimed_len < 0 ? std::uint64_t(header.size()) : std::uint64_t(claimed_len);
    QByteArray out(8, '\0');
    std::memcpy(out.data(), &len, 8);
    return out + header + data;
}

QByteArray floats(std::initializer_list<float> values)
{
    QByteArray out;
    for (float v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

// Takes raw 16-bit patterns, not numbers, so the same builder serves both F16 and BF16.
QByteArray halves(std::initializer_list<std::uint16_t> values)
{
    QByteArray out;
    for (auto v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

}  // namespace

class TestSafetensors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reads_tensors();
    void half_precision_is_widened();
    void malformed_data();
    void malformed();
    void wrong_request();
    void reads_from_disk();
};

void TestSafetensors::reads_tensors()
{
    // Five floats fill bytes 0 to 20 and the 64-bit integer bytes 20 to 28. The header names b
    // before a although b is stored after it, so a reader that went by header order instead of
    // offsets would mix them up.
    const QByteArray bytes = with_header(
        R"({"__metadata__":{"format":"pt"},"b":{"dtype":"F32","shape":[3],"data_offsets":[8,20]},)"
        R"("a":{"dtype":"F32","shape":[1,2],"data_offsets":[0,8]},"ids":{"dtype":"I64","shape":[1],"data_offsets":[20,28]}})",
        floats({1.5f, -2.0f, 3.0f, 4.0f, 5.25f}) + QByteArray(8, '\0'));
    const File f = File::parse(bytes, QStringLiteral("mem"));
    // The metadata entry sits beside the tensors in the header but does not count as one.
    QCOMPARE(f.tensors().size(), std::size_t(3));
    QVERIFY(f.contains("a") && f.contains("ids") && !f.contains("__metadata__"));
    QCOMPARE(f.floats("a", {1, 2}), (std::vector<float>{1.5f, -2.0f}));
    QCOMPARE(f.floats("b", {3}), (std::vector<float>{3.0f, 4.0f, 5.25f}));
    QCOMPARE(f.floats("a", {1, 2}), (std::vector<float>{1.5f, -2.0f}));  // tensors can be read again
}

void TestSafetensors::half_precision_is_widened()
{
    // 1.0, -2.0, 65504 (largest half), 2^-24 (smallest subnormal), 0.5 as bfloat16
    const QByteArray bytes = with_header(R"({"h":{"dtype":"F16","shape":[4],"data_offsets":[0,8]},)"
                                         R"("bf":{"dtype":"BF16","shape":[1],"data_offsets":[8,10]}})",
                                         halves({0x3c00, 0xc000, 0x7bff, 0x0001, 0x3f00}));
    const File f = File::parse(bytes, QStringLiteral("mem"));
    // Each half has an exact float value, so exact comparison is right. 0x0001 has a zero exponent
    // and thus no implied leading one, which makes it 2^-24.
    QCOMPARE(f.floats("h", {4}), (std::vector<float>{1.0f, -2.0f, 65504.0f, 5.9604644775390625e-8f}));
    // A bfloat16 is the upper half of a float: 0x3f00 stands for 0x3f000000, or 0.5. Read as F16
    // the same bits would give 1.75.
    QCOMPARE(f.floats("bf", {1}), (std::vector<float>{0.5f}));
}

void TestSafetensors::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // Valid for two floats, so the rows that use it are broken only by what surrounds the header.
    const QByteArray ok_header = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    QTest::newRow("empty file") << QByteArray() << "too short";
    // Claims 1048576 header bytes in a file of well under a hundred.
    QTest::newRow("header length past the end") << with_header(ok_header, floats({1, 2}), 1 << 20) << "past the end";
    QTest::newRow("header not JSON") << with_header("{\"a\": [", QByteArray()) << "not JSON";
    QTest::newRow("header not an object") << with_header("[1, 2]", QByteArray()) << "not a JSON object";
    // One float gives 4 bytes of data, but the entry ends at 8.
    QTest::newRow("data cut short") << with_header(ok_header, floats({1})) << "outside the file";
    // Three floats need 12 bytes and the offsets span 8.
    QTest::newRow("size does not match the shape")
        << with_header(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", floats({1, 2})) << "does not match";
    // Both offsets lie within the 8 bytes of data, so only their order is wrong.
    QTest::newRow("offsets reversed") << with_header(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})",
                                                     floats({1, 2}))
                                      << "outside the file";
    QTest::newRow("unknown type") << with_header(R"({"a":{"dtype":"Q4","shape":[2],"data_offsets":[0,8]}})", floats({1, 2}))
                                  << "unknown type";
    QTest::newRow("negative dimension") << with_header(R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})",
                                                       floats({1, 2}))
                                        << "shape";
    // The element count is just under 2^64 and four bytes each pushes the size past 64 bits, so it
    // has to be caught before a wrapped product is compared with the offsets.
    QTest::newRow("huge shape") << with_header(
                                       R"({"a":{"dtype":"F32","shape":[4294967295,4294967295],"data_offsets":[0,8]}})",
                                       floats({1, 2}))
                                << "too large";
    QTest::newRow("entry without offsets")
        << with_header(R"({"a":{"dtype":"F32","shape":[2]}})", floats({1, 2})) << "malformed";
}

void TestSafetensors::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // The error must name the source passed to parse as well as the reason, so that a user can
    // tell which file is broken.
    try {
        File::parse(bytes, QStringLiteral("weights.bin"));
        QFAIL("a malformed file was accepted");
    } catch (const FormatError& e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.contains(u"weights.bin") && what.contains(message), e.what());
    }
}

void TestSafetensors::wrong_request()
{
    // The file itself is valid: the third float only supplies four bytes for the I32 tensor, whose
    // value is never looked at.
    const File f = File::parse(with_header(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                                           R"("i":{"dtype":"I32","shape":[1],"data_offsets":[8,12]}})",
                                           floats({1, 2, 3})),
                               QStringLiteral("mem"));
    QVERIFY_THROWS_EXCEPTION(FormatError, f.floats("missing", {2}));
    // Two elements either way, but the shape has to match dimension by dimension.
    QVERIFY_THROWS_EXCEPTION(FormatError, f.floats("a", {1, 2}));
    // Integer tensors parse without error; only reading them as floats is refused.
    QVERIFY_THROWS_EXCEPTION(FormatError, f.floats("i", {1}));
}

void TestSafetensors::reads_from_disk()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("m.safetensors"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(with_header(R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,16]}})", floats({1, 2, 3, 4})));
    // Closing flushes the buffered bytes; otherwise the reader could find a short or empty file.
    out.close();
    QCOMPARE(File::open(path).floats("w", {2, 2}), (std::vector<float>{1, 2, 3, 4}));
    // A missing file raises the same exception type as a malformed one, so one handler covers
    // both.
    QVERIFY_THROWS_EXCEPTION(FormatError, File::open(dir.filePath(QStringLiteral("absent.safetensors"))));
}

QTEST_GUILESS_MAIN(TestSafetensors)
#include "tst_safetensors.moc"
