/*
 * Checks where the hub cache is looked for, which snapshot in it is accepted for a model, and how
 * the digest of its weights is obtained. The constants and manifest() describe one small made-up
 * model; make_snapshot() lays it out on disk under a temporary cache, intact or damaged in a
 * chosen way, and the case then compares what model_files reports with the revision its data row
 * names. The last case leaves the made-up model and holds the real pinned manifest against a
 * folder in the source tree.
 */
#include "modules/hub_cache.h"
#include "modules/model_files.h"
#include "support/fake_openai_server.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

using testsupport::ScopedEnv;

namespace {

// The revisions only have to differ, so that the path found tells which snapshot was taken: the
// manifest names PINNED, refs/main usually names MAIN, and OTHER is neither.
const QString REPO = QStringLiteral("acme/tiny-encoder");
const QString PINNED = QStringLiteral("1111111111111111111111111111111111111111");
const QString MAIN = QStringLiteral("2222222222222222222222222222222222222222");
const QString OTHER = QStringLiteral("3333333333333333333333333333333333333333");
// The two weights differ in length as well as content: 28 characters repeated 100 times give 2800
// bytes, 27 repeated give 2700.
const QByteArray WEIGHTS = QByteArray("weights of the tiny encoder ").repeated(100);
const QByteArray OTHER_WEIGHTS = QByteArray("weights of another encoder ").repeated(100);

// Gives 64 lower-case hex digits, the form in which the manifest, the blob names and
// weights_digest() are compared.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

const QStringList REQUIRED = {QStringLiteral("config.json"), QStringLiteral("1_Pooling/config.json"),
                              QStringLiteral("model.safetensors")};

// Both small files hold "{}" and carry the same etag, "c0", so in make_snapshot() they link to one
// blob. The etag of the weights is their own digest, which is also the name of their blob.
model_files::ModelManifest manifest()
{
    model_files::ModelManifest m;
    m.repo_id = REPO;
    m.revision = PINNED;
    m.files = {{QStringLiteral("config.json"), 2, sha256("{}"), "c0"},
               {QStringLiteral("1_Pooling/config.json"), 2, sha256("{}"), "c0"},
               {QStringLiteral("model.safetensors"), WEIGHTS.size(), sha256(WEIGHTS), sha256(WEIGHTS)}};
    return m;
}

// Creates the parent folders first, and replaces a file that is already there because WriteOnly
// truncates. The file is closed when f goes out of scope, so a caller can read it straight away.
bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Links and Copies are complete snapshots with the right weights. MissingPooling lacks one
// required file, OtherWeights is complete but holds another model's weights, and LinkToOtherBlob
// has the right blob name over 10 bytes instead of 2800.
enum class Layout { Links, Copies, MissingPooling, OtherWeights, LinkToOtherBlob };

// One snapshot as the hub's client leaves it: blobs by digest, the snapshot's entries links to
// them (or copies, as on a file system without links).
void make_snapshot(const QString& repo, const QString& revision, Layout layout)
{
    const QByteArray weights = layout == Layout::OtherWeights ? OTHER_WEIGHTS : WEIGHTS;
    // With OtherWeights the blob is named by its own digest, so the snapshot agrees with itself
    // and only the manifest can tell that it is the wrong one.
    const QString weights_blob = hub_cache::blob_path(repo, QString::fromLatin1(sha256(weights)));
    const QString config_blob = hub_cache::blob_path(repo, QStringLiteral("c0"));
    // Named as the right digest would be, but holding something shorter (a damaged cache).
    QVERIFY(write(weights_blob, layout == Layout::LinkToOtherBlob ? OTHER_WEIGHTS.left(10) : weights));
    QVERIFY(write(config_blob, "{}"));
    const QString snapshot = hub_cache::snapshot_dir(repo, revision);
    QStringList entries = REQUIRED;
    if (layout == Layout::MissingPooling) entries.removeAll(QStringLiteral("1_Pooling/config.json"));
    for (const QString& entry : entries) {
        const QString blob = entry == u"model.safetensors" ? weights_blob : config_blob;
        if (layout == Layout::Copies) {
            QVERIFY(write(QDir(snapshot).filePath(entry), entry == u"model.safetensors" ? weights : QByteArray("{}")));
        } else {
            QString error;
            QVERIFY2(hub_cache::place_in_snapshot(snapshot, entry, blob, &error), qPrintable(error));
        }
    }
}

struct Snapshot {
    QString revision;
    Layout layout;
};

}  // namespace

// Lets a list of snapshots travel through the QVariant behind addColumn() and QFETCH. It has to
// stand outside the unnamed namespace, since it specialises a Qt template.
Q_DECLARE_METATYPE(QList<Snapshot>)

class TestModelFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cache_dir_follows_the_environment_data();
    void cache_dir_follows_the_environment();
    void snapshot_found_in_the_hub_cache_data();
    void snapshot_found_in_the_hub_cache();
    void weights_digest_from_the_blob_name_or_hashed_once();
    void pinned_model_lists_the_folder();
};

// Rows go from the strongest variable to the weakest, and the weaker ones keep other values, so a
// wrong order of precedence gives a wrong path. HF_HUB_CACHE is used as it is, while HF_HOME gains
// "/hub" and XDG_CACHE_HOME "/huggingface/hub".
void TestModelFiles::cache_dir_follows_the_environment_data()
{
    QTest::addColumn<QString>("hub_cache");
    QTest::addColumn<QString>("hf_home");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("expected");
    const QString home = QDir::homePath();
    QTest::newRow("HF_HUB_CACHE") << "/data/hub" << "/data/hf" << "/data/xdg" << "/data/hub";
    QTest::newRow("HF_HOME") << "" << "/data/hf" << "/data/xdg" << "/data/hf/hub";
    QTest::newRow("XDG_CACHE_HOME") << "" << "" << "/data/xdg" << "/data/xdg/huggingface/hub";
    QTest::newRow("nothing set") << "" << "" << "" << home + "/.cache/huggingface/hub";
    QTest::newRow("a leading tilde") << "~/models/hub" << "" << "" << home + "/models/hub";
}

void TestModelFiles::cache_dir_follows_the_environment()
{
    QFETCH(QString, hub_cache);
    QFETCH(QString, hf_home);
    QFETCH(QString, xdg);
    QFETCH(QString, expected);
    // An empty cell becomes nullopt and not an empty string, so that a row can stand for a
    // variable that is absent.
    auto value = [](const QString& v) { return v.isEmpty() ? std::nullopt : std::optional<QString>(v); };
    // All three are handled in every row, so values in the environment of whoever runs the tests
    // cannot decide the result. The objects are named to keep them alive until the last
    // comparison.
    ScopedEnv a("HF_HUB_CACHE", value(hub_cache));
    ScopedEnv b("HF_HOME", value(hf_home));
    ScopedEnv c("XDG_CACHE_HOME", value(xdg));
    QCOMPARE(hub_cache::cache_dir(), expected);
    QCOMPARE(hub_cache::repo_dir(QStringLiteral("sentence-transformers/all-MiniLM-L6-v2"), expected),
             expected + QStringLiteral("/models--sentence-transformers--all-MiniLM-L6-v2"));
}

void TestModelFiles::snapshot_found_in_the_hub_cache_data()
{
    QTest::addColumn<QList<Snapshot>>("snapshots");
    // When this is empty, no refs/main is written at all.
    QTest::addColumn<QString>("main_ref");
    QTest::addColumn<QString>("found");  // empty: none

    // refs/main names a revision that has no snapshot here, and OTHER would be usable too; the
    // pinned one still comes first.
    QTest::newRow("the pinned revision") << QList<Snapshot>{{PINNED, Layout::Links}, {OTHER, Layout::Links}} << MAIN
                                         << PINNED;
    QTest::newRow("the pinned revision as copies") << QList<Snapshot>{{PINNED, Layout::Copies}} << QString() << PINNED;
    QTest::newRow("refs/main's revision before any other")
        << QList<Snapshot>{{OTHER, Layout::Links}, {MAIN, Layout::Links}} << MAIN << MAIN;
    QTest::newRow("any other snapshot with the weights") << QList<Snapshot>{{OTHER, Layout::Links}} << MAIN << OTHER;
    QTest::newRow("an incomplete pinned one is passed over")
        << QList<Snapshot>{{PINNED, Layout::MissingPooling}, {MAIN, Layout::Links}} << MAIN << MAIN;
    // The accepted snapshot consists of plain copies, so there is no blob name to recognise the
    // weights by.
    QTest::newRow("other weights are passed over")
        << QList<Snapshot>{{PINNED, Layout::OtherWeights}, {OTHER, Layout::Copies}} << QString() << OTHER;
    QTest::newRow("a blob named by the digest but not holding it")
        << QList<Snapshot>{{PINNED, Layout::LinkToOtherBlob}} << QString() << QString();
    // Here refs/main points at the pinned revision as well, and being named twice does not excuse
    // the wrong weights.
    QTest::newRow("only other weights") << QList<Snapshot>{{PINNED, Layout::OtherWeights}} << PINNED << QString();
    // From snapshots/ this ref leads to "elsewhere" beside the repository folder, where the case
    // puts a complete set of files. The only real snapshot is incomplete, so any path found means
    // the ref was followed.
    QTest::newRow("refs/main leading out of snapshots/")
        << QList<Snapshot>{{OTHER, Layout::MissingPooling}} << QStringLiteral("../../elsewhere") << QString();
    QTest::newRow("no snapshot") << QList<Snapshot>{} << QString() << QString();
}

void TestModelFiles::snapshot_found_in_the_hub_cache()
{
    QFETCH(QList<Snapshot>, snapshots);
    QFETCH(QString, main_ref);
    QFETCH(QString, found);
    QTemporaryDir cache;
    const QString repo = hub_cache::repo_dir(REPO, cache.path());
    QVERIFY(QDir().mkpath(repo));
    for (const Snapshot& s : snapshots) {
        make_snapshot(repo, s.revision, s.layout);
        // A failed QVERIFY inside make_snapshot() returns from that helper only, so the case has
        // to stop itself here.
        if (QTest::currentTestFailed()) return;
    }
    if (!main_ref.isEmpty()) {
        QVERIFY(hub_cache::write_ref(repo, QStringLiteral("main"), main_ref));
        // A complete folder where a ref with ".." would lead: it must not be reached.
        if (main_ref.contains(u".."))
            for (const QString& entry : REQUIRED)
                QVERIFY(write(QDir::cleanPath(repo + QStringLiteral("/snapshots/") + main_ref + u'/' + entry),
                              entry == u"model.safetensors" ? WEIGHTS : QByteArray("{}")));
    }
    const auto result = model_files::find_in_hub_cache(manifest(), cache.path(), REQUIRED);
    if (found.isEmpty()) {
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
    } else {
        QCOMPARE(result, std::optional(hub_cache::snapshot_dir(repo, found)));
    }
}

void TestModelFiles::weights_digest_from_the_blob_name_or_hashed_once()
{
    QTemporaryDir cache;
    const QString repo = hub_cache::repo_dir(REPO, cache.path());
    make_snapshot(repo, PINNED, Layout::Links);
    make_snapshot(repo, OTHER, Layout::Copies);
    // Earlier cases in this process may already have hashed copies; the counts below rely on
    // starting from nothing.
    model_files::_forget_digests();

    // A link into blobs/ takes the blob's name: nothing is read.
    const QString linked = hub_cache::snapshot_dir(repo, PINNED) + QStringLiteral("/model.safetensors");
    QCOMPARE(model_files::weights_digest(linked), std::optional(sha256(WEIGHTS)));
    QCOMPARE(model_files::_files_hashed(), 0);

    // A copy is hashed, once while it stays as it is, and again once it changed.
    const QString copy = hub_cache::snapshot_dir(repo, OTHER) + QStringLiteral("/model.safetensors");
    QCOMPARE(model_files::weights_digest(copy), std::optional(sha256(WEIGHTS)));
    QCOMPARE(model_files::weights_digest(copy), std::optional(sha256(WEIGHTS)));
    QCOMPARE(model_files::_files_hashed(), 1);
    QVERIFY(write(copy, OTHER_WEIGHTS));
    QFile f(copy);
    // Changing the file time needs an open file, and ReadWrite opens it without truncating what
    // was just written.
    QVERIFY(f.open(QIODevice::ReadWrite));
    // A minute ahead, so the time differs from the one seen before even where the file system
    // stores times coarsely.
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    f.close();
    QCOMPARE(model_files::weights_digest(copy), std::optional(sha256(OTHER_WEIGHTS)));
    QCOMPARE(model_files::_files_hashed(), 2);

    QVERIFY(!model_files::weights_digest(cache.filePath(QStringLiteral("absent"))));
}

void TestModelFiles::pinned_model_lists_the_folder()
{
    const model_files::ModelManifest& m = model_files::PINNED_MODEL();
    QCOMPARE(m.repo_id, QStringLiteral("sentence-transformers/all-MiniLM-L6-v2"));
    QCOMPARE(m.weights_sha256(), QByteArray("53aa51172d142c89d9012cce15ae4d6cc0ca6895895114379cacb4fab128d9db"));
    // Everything the encoder reads is downloaded.
    for (const QString& required : model_files::REQUIRED_FILES()) QVERIFY2(m.file(required), qPrintable(required));
    // The folder that scripts/fetch-model fetched for the tests is this revision's, file by file.
    const QDir folder(QStringLiteral(QUENMIRA_SOURCE_DIR "/models/all-MiniLM-L6-v2"));
    for (const model_files::ModelFile& f : m.files) {
        QFile file(folder.filePath(f.path));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + ": run scripts/fetch-model"));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.size(), f.size);
        QCOMPARE(sha256(bytes), f.sha256);
        // A git object id is the SHA-1 of "blob ", the size in decimal, a zero byte and the
        // content, written as 40 hex digits; a SHA-256 has 64. The zero is added as a char because
        // a string literal would end at it.
        if (f.etag.size() == 40)  // the hub names small files by their git object id
            QCOMPARE(QCryptographicHash::hash("blob " + QByteArray::number(bytes.size()) + '\0' + bytes,
                                              QCryptographicHash::Sha1)
                         .toHex(),
                     f.etag);
        else
            QCOMPARE(f.etag, f.sha256);
    }
}

QTEST_GUILESS_MAIN(TestModelFiles)
#include "tst_model_files.moc"
