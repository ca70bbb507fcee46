/*
 * Runs whole model downloads against a fake file server and checks what they leave in a temporary
 * hub cache. A FakeModel supplies the manifest and the bytes, serve() puts them on the server, and
 * a ModelDownload pointed at the server's URL fetches them. The checks look at the result, the
 * files on disk and the requests the server recorded. Blob names are built from the etag, and that
 * is how a later run finds what an earlier one left. Stalls, redirects and error answers have to
 * be set up before the download starts.
 */
#include "modules/hub_cache.h"
#include "modules/model_download.h"
#include "modules/model_files.h"
#include "support/fake_openai_server.h"
#include "support/fake_hub_model.h"
#include "support/file_server.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <filesystem>

using model_download::ModelDownload;
using model_download::Outcome;
using testsupport::FakeFileServer;
using testsupport::ScopedEnv;

namespace {

using FakeModel = testsupport::FakeHubModel;
using testsupport::sha256_hex;
const QString REPO = FakeModel::REPO;
const QString REVISION = FakeModel::REVISION;
constexpr qint64 WEIGHTS_SIZE = FakeModel::WEIGHTS_SIZE;

QByteArray weights_bytes()
{
    return FakeModel::weights_bytes();
}

// QDir::Hidden and QDir::System bring in dot files and links whose target is gone, so leftovers of
// either kind are seen. Folders are not listed: an empty one passes the checks that use this.
// Sorting makes the result independent of directory order.
QStringList files_under(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

// The requests for one file at the revision.
QList<testsupport::RecordedRequest> requests_for(const FakeFileServer& server, const QString& file, const QByteArray& method)
{
    // The order of the server's record is kept, which the test that looks at the first and second
    // GET relies on.
    QList<testsupport::RecordedRequest> out;
    for (const auto& r : server.requests())
        if (r.method == method && r.path == FakeModel::url_path(REVISION, file)) out << r;
    return out;
}

class TestModelDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void downloads_into_the_hub_layout_data();
    void downloads_into_the_hub_layout();
    void digest_mismatch_leaves_nothing_behind_data();
    void digest_mismatch_leaves_nothing_behind();
    void cancelled_download_resumes_where_it_stopped();
    void damaged_partial_file_is_fetched_whole();
    void blobs_in_place_are_not_fetched_again();
    void token_goes_to_the_hub_only();
    void failures_say_what_happened_data();
    void failures_say_what_happened();
    void offline_setting_refuses_to_start();

private:
    std::unique_ptr<QTemporaryDir> cache_;
    std::unique_ptr<ScopedEnv> no_token_;
    std::unique_ptr<ScopedEnv> online_;
    QString repo_dir() const { return hub_cache::repo_dir(REPO, cache_->path()); }
};

// Runs before each test and before each row of a table, so every run starts with an empty cache.
// Replacing the pointer destroys the previous QTemporaryDir, which removes its folder.
void TestModelDownload::init()
{
    cache_ = std::make_unique<QTemporaryDir>();
    QVERIFY(cache_->isValid());
    no_token_ = std::make_unique<ScopedEnv>("HF_TOKEN", std::nullopt);
    online_ = std::make_unique<ScopedEnv>("HF_HUB_OFFLINE", std::nullopt);
}

void TestModelDownload::downloads_into_the_hub_layout_data()
{
    QTest::addColumn<std::optional<QString>>("main_commit");
    QTest::addColumn<bool>("ref_written");
    // The snapshot is of a fixed revision, while main can move. The ref for main is written when
    // the server reports main at that same revision; with another commit, or none, the files are
    // still downloaded but the ref is left out.
    QTest::newRow("main at the revision") << std::optional<QString>(REVISION) << true;
    QTest::newRow("main moved on") << std::optional<QString>(QStringLiteral("feedface")) << false;
    QTest::newRow("main unknown") << std::optional<QString>() << false;
}

void TestModelDownload::downloads_into_the_hub_layout()
{
    QFETCH(std::optional<QString>, main_commit);
    QFETCH(bool, ref_written);
    const FakeModel model;
    FakeFileServer server;
    model.serve(server, main_commit);

    ModelDownload download(model.manifest, cache_->path(), QUrl(server.base_url()));
    QCOMPARE(download.remaining_bytes(), model.manifest.total_size());
    QSignalSpy progress(&download, &ModelDownload::progress);
    const model_download::Result result = model_download::run(download);
    QCOMPARE(int(result.outcome), int(Outcome::Done));
    QVERIFY2(result.message.isEmpty(), qPrintable(result.message));

    // blobs/<etag> with the contents; snapshots/<rev>/<path> a relative link to its blob.
    const QString snapshot = hub_cache::snapshot_dir(repo_dir(), REVISION);
    QCOMPARE(result.snapshot, snapshot);
    for (const model_files::ModelFile& f : model.manifest.files) {
        QFile blob(hub_cache::blob_path(repo_dir(), QString::fromLatin1(f.etag)));
        QVERIFY2(blob.open(QIODevice::ReadOnly), qPrintable(blob.fileName()));
        QCOMPARE(blob.readAll(), model.bytes.value(f.path));
        const QFileInfo entry(QDir(snapshot).filePath(f.path));
        QVERIFY2(entry.isSymLink(), qPrintable(f.path));
        // A link climbs from its own folder to the repository folder: two steps from
        // snapshots/REVISION/vocab.txt, three when the file's path has a folder of its own. A file
        // two folders deep would need a fourth, which this expression does not give.
        const QString depth = f.path.contains(u'/') ? QStringLiteral("../../../") : QStringLiteral("../../");
        // symLinkTarget() gives an absolute path and so cannot tell a relative link from an
        // absolute one; read_symlink() in the next check returns the text stored in the link.
        QCOMPARE(QFile(entry.filePath()).symLinkTarget(), QFileInfo(blob.fileName()).canonicalFilePath());
        QCOMPARE(QString::fromStdString(std::filesystem::read_symlink(entry.filePath().toStdString()).string()),
                 depth + QStringLiteral("blobs/") + QString::fromLatin1(f.etag));
    }
    QCOMPARE(hub_cache::snapshot_revisions(repo_dir()), QStringList{REVISION});  // no temporary folder left
    for (const QString& name : files_under(repo_dir())) QVERIFY2(!name.endsWith(u".incomplete"), qPrintable(name));
    QCOMPARE(hub_cache::read_ref(repo_dir(), QStringLiteral("main")).has_value(), ref_written);
    if (ref_written) QCOMPARE(*hub_cache::read_ref(repo_dir(), QStringLiteral("main")), REVISION);

    QCOMPARE(model_files::find_in_hub_cache(model.manifest, cache_->path(), model.required), std::optional(snapshot));
    QVERIFY(!progress.isEmpty());
    const auto last = progress.last().at(0).value<model_download::Progress>();
    QCOMPARE(last.done, model.manifest.total_size());
    QCOMPARE(last.total, model.manifest.total_size());
    QCOMPARE(download.remaining_bytes(), qint64(0));
    // Every file asked for exactly once, as it is, not compressed.
    for (const model_files::ModelFile& f : model.manifest.files) {
        const auto gets = requests_for(server, f.path, "GET");
        QCOMPARE(gets.size(), 1);
        // The manifest's sizes and digests are of the plain bytes, so a compressed body would fit
        // neither.
        QCOMPARE(gets.first().header("accept-encoding"), QByteArray("identity"));
        QVERIFY(gets.first().header("authorization").isEmpty());
    }
}

void TestModelDownload::digest_mismatch_leaves_nothing_behind_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("says");
    QByteArray flipped = weights_bytes();
    // Flipping the lowest bit of the middle byte keeps the length, so the size cannot give it away
    // and the digest has to.
    flipped[WEIGHTS_SIZE / 2] = char(flipped[WEIGHTS_SIZE / 2] ^ 1);
    QTest::newRow("weights with one bit changed") << "model.safetensors" << flipped << "SHA-256";
    QTest::newRow("weights cut short") << "model.safetensors" << weights_bytes().left(WEIGHTS_SIZE - 10) << "SHA-256";
    // Bytes beyond the manifest's size are reported as too many, while the short file in the row
    // above is reported by its digest.
    QTest::newRow("weights too long") << "model.safetensors" << weights_bytes() + "extra" << "more than";
    QTest::newRow("a small file changed") << "vocab.txt" << QByteArray("[PAD]\n[UNK]\nhellO\n") << "SHA-256";
}

void TestModelDownload::digest_mismatch_leaves_nothing_behind()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, served);
    QFETCH(QString, says);
    const FakeModel model;
    FakeFileServer server;
    model.serve(server, REVISION, {{file, served}});

    ModelDownload download(model.manifest, cache_->path(), QUrl(server.base_url()));
    // The expected log line has to be announced before the run. Qt Test also fails the test if the
    // line does not come.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Download of the embedding model failed: ")));
    const model_download::Result result = model_download::run(download);
    QCOMPARE(int(result.outcome), int(Outcome::Failed));
    QVERIFY2(result.message.contains(file) && result.message.contains(says), qPrintable(result.message));
    // Neither the bad file nor the good ones fetched before it, nor any snapshot entry.
    QCOMPARE(files_under(cache_->path()), QStringList());
    QVERIFY(!model_files::find_in_hub_cache(model.manifest, cache_->path(), model.required));
}

void TestModelDownload::cancelled_download_resumes_where_it_stopped()
{
    const FakeModel model;
    FakeFileServer server;
    model.serve(server);
    constexpr qint64 FIRST_PART = 1024 * 1024;
    // The server stalls after 1 MiB of the weights, which gives the cancel a fixed point.
    // WEIGHTS_SIZE has to be larger than FIRST_PART, or nothing would be left to resume.
    server.stall_after(FakeModel::url_path(REVISION, QStringLiteral("model.safetensors")), FIRST_PART);

    const model_files::ModelFile& weights = model.file(QStringLiteral("model.safetensors"));
    const QString partial = hub_cache::blob_path(repo_dir(), QString::fromLatin1(weights.etag)) + QStringLiteral(".incomplete");
    {
        // The inner scope destroys the first object, so the second run knows of the first through
        // the disk alone.
        ModelDownload first(model.manifest, cache_->path(), QUrl(server.base_url()));
        QSignalSpy finished(&first, &ModelDownload::finished);
        first.start();
        // The weights cannot pass FIRST_PART, so this sum is reached when the small files are
        // complete as well. That is what later leaves the weights as the one file to fetch.
        QTRY_VERIFY_WITH_TIMEOUT(first.bytes_received() >= model.small_total() + FIRST_PART, 20000);
        QTest::ignoreMessage(QtInfoMsg, "Download of the embedding model cancelled.");
        first.cancel();
        // No event loop runs between cancel() and this check, so finished has to be emitted before
        // cancel() returns.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(int(first.result().outcome), int(Outcome::Cancelled));
    }
    // A cancel keeps the partial file, unlike a digest mismatch, which clears it. The snapshot
    // folder must not exist yet, or a reader could take half a model for a whole one.
    QCOMPARE(QFileInfo(partial).size(), FIRST_PART);
    QVERIFY(!QFileInfo::exists(hub_cache::snapshot_dir(repo_dir(), REVISION)));
    QVERIFY(!model_files::find_in_hub_cache(model.manifest, cache_->path(), model.required));

    server.stall_after(FakeModel::url_path(REVISION, QStringLiteral("model.safetensors")), -1);
    server.clear_requests();
    ModelDownload second(model.manifest, cache_->path(), QUrl(server.base_url()));
    QCOMPARE(second.remaining_bytes(), WEIGHTS_SIZE - FIRST_PART);
    QCOMPARE(int(model_download::run(second).outcome), int(Outcome::Done));

    // Only the rest of the weights was asked for, and only it was sent.
    const auto gets = server.requests();
    QCOMPARE(gets.size(), 2);  // the main branch's HEAD and the weights' GET
    const auto weights_gets = requests_for(server, QStringLiteral("model.safetensors"), "GET");
    QCOMPARE(weights_gets.size(), 1);
    QCOMPARE(weights_gets.first().header("range"), "bytes=" + QByteArray::number(FIRST_PART) + '-');
    QCOMPARE(second.bytes_received(), WEIGHTS_SIZE - FIRST_PART);
    QFile blob(hub_cache::blob_path(repo_dir(), QString::fromLatin1(weights.etag)));
    QVERIFY(blob.open(QIODevice::ReadOnly));
    // The digest is over the whole blob, so it proves that the kept part and the fetched part were
    // joined at the right place.
    QCOMPARE(sha256_hex(blob.readAll()), weights.sha256);
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(model_files::find_in_hub_cache(model.manifest, cache_->path(), model.required));
}

void TestModelDownload::damaged_partial_file_is_fetched_whole()
{
    const FakeModel model;
    FakeFileServer server;
    model.serve(server);
    const model_files::ModelFile& weights = model.file(QStringLiteral("model.safetensors"));
    QVERIFY(QDir().mkpath(repo_dir() + QStringLiteral("/blobs")));
    // Named after the blob's etag, so the download takes these bytes for its own earlier start. No
    // run has made the blobs folder yet, hence the mkpath() before it.
    QFile partial(hub_cache::blob_path(repo_dir(), QString::fromLatin1(weights.etag)) + QStringLiteral(".incomplete"));
    QVERIFY(partial.open(QIODevice::WriteOnly));
    partial.write(QByteArray(4096, 'x'));  // not the file's beginning
    partial.close();

    ModelDownload download(model.manifest, cache_->path(), QUrl(server.base_url()));
    QTest::ignoreMessage(QtWarningMsg, "model.safetensors resumed does not check out; downloading it whole");
    QCOMPARE(int(model_download::run(download).outcome), int(Outcome::Done));
    const auto gets = requests_for(server, QStringLiteral("model.safetensors"), "GET");
    // The first GET resumes at 4096, but the digest of the joined file is wrong; the second asks
    // without a range. A mismatch after a resume thus costs one more fetch, while one in a file
    // fetched whole ends the download as failed.
    QCOMPARE(gets.size(), 2);
    QCOMPARE(gets.at(0).header("range"), QByteArray("bytes=4096-"));
    QVERIFY(gets.at(1).header("range").isEmpty());
    QVERIFY(model_files::find_in_hub_cache(model.manifest, cache_->path(), model.required));
}

void TestModelDownload::blobs_in_place_are_not_fetched_again()
{
    const FakeModel model;
    FakeFileServer server;
    model.serve(server);
    {
        ModelDownload first(model.manifest, cache_->path(), QUrl(server.base_url()));
        QCOMPARE(int(model_download::run(first).outcome), int(Outcome::Done));
    }
    // The snapshot lost an entry (as when another client pruned it): it is made again from the blob.
    QVERIFY(QFile::remove(hub_cache::snapshot_dir(repo_dir(), REVISION) + QStringLiteral("/vocab.txt")));
    server.clear_requests();
    ModelDownload again(model.manifest, cache_->path(), QUrl(server.base_url()));
    QCOMPARE(again.remaining_bytes(), qint64(0));
    QCOMPARE(int(model_download::run(again).outcome), int(Outcome::Done));
    for (const auto& r : server.requests()) QCOMPARE(r.method, QByteArray("HEAD"));
    QVERIFY(model_files::find_in_hub_cache(model.manifest, cache_->path(), model.required));
}

void TestModelDownload::token_goes_to_the_hub_only()
{
    const FakeModel model;
    FakeFileServer hub;
    FakeFileServer storage;  // another origin, as the hub's file storage is
    model.serve(hub);
    model.serve(storage);
    const QByteArray weights_path = FakeModel::url_path(REVISION, QStringLiteral("model.safetensors"));
    // An absolute target on a second server leaves the hub's origin; the relative one for
    // vocab.txt stays on it. Storage serves the full model, so another file asked for there would
    // show up in the count below.
    hub.redirect(weights_path, (storage.base_url() + QString::fromUtf8(weights_path)).toUtf8());
    hub.redirect(FakeModel::url_path(REVISION, QStringLiteral("vocab.txt")),
                 "/relative/vocab.txt");  // a redirect on the hub itself
    hub.serve("/relative/vocab.txt", model.bytes.value(QStringLiteral("vocab.txt")));
    ScopedEnv token("HF_TOKEN", QStringLiteral("hf_secret_token"));

    ModelDownload download(model.manifest, cache_->path(), QUrl(hub.base_url()));
    QCOMPARE(int(model_download::run(download).outcome), int(Outcome::Done));
    // This includes the request for /relative/vocab.txt: a redirect within the hub keeps the
    // token.
    for (const auto& r : hub.requests()) QCOMPARE(r.header("authorization"), QByteArray("Bearer hf_secret_token"));
    const auto at_storage = storage.requests();
    QCOMPARE(at_storage.size(), 1);
    QVERIFY(at_storage.first().header("authorization").isEmpty());
}

void TestModelDownload::failures_say_what_happened_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("not found") << 404 << "answered 404";
    QTest::newRow("needs a token") << 401 << "HF_TOKEN";
    QTest::newRow("server error") << 500 << "answered 500";
    // Status 0 is no HTTP answer; it tells the test to shut the server down.
    QTest::newRow("no server") << 0 << "stopped";
}

void TestModelDownload::failures_say_what_happened()
{
    QFETCH(int, status);
    QFETCH(QString, says);
    const FakeModel model;
    QString base;
    std::unique_ptr<FakeFileServer> server = std::make_unique<FakeFileServer>();
    model.serve(*server);
    if (status)
        server->fail(FakeModel::url_path(REVISION, QStringLiteral("model.safetensors")), status);
    base = server->base_url();
    // The address is read before this point because it comes from the server object, which is
    // destroyed here.
    if (!status) server.reset();  // nothing listens there any more

    ModelDownload download(model.manifest, cache_->path(), QUrl(base));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Download of the embedding model failed: ")));
    const model_download::Result result = model_download::run(download);
    QCOMPARE(int(result.outcome), int(Outcome::Failed));
    QVERIFY2(result.message.contains(says), qPrintable(result.message));
    QVERIFY(!model_files::find_in_hub_cache(model.manifest, cache_->path(), model.required));
}

void TestModelDownload::offline_setting_refuses_to_start()
{
    const FakeModel model;
    FakeFileServer server;
    model.serve(server);
    // The refusal comes before the first request, so the server's record has to stay empty, and
    // the message names the variable that caused it.
    ScopedEnv offline("HF_HUB_OFFLINE", QStringLiteral("1"));
    ModelDownload download(model.manifest, cache_->path(), QUrl(server.base_url()));
    const model_download::Result result = model_download::run(download);
    QCOMPARE(int(result.outcome), int(Outcome::Failed));
    QVERIFY2(result.message.contains(u"HF_HUB_OFFLINE"), qPrintable(result.message));
    QVERIFY(server.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestModelDownload)
#include "tst_model_download.moc"
