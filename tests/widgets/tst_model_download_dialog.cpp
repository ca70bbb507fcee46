/*
 * Runs ensure_model against a local file server and a temporary cache, so that the offer, the
 * transfer and the closing message box can be checked together. Answers to the message boxes are
 * queued beforehand, in the order the boxes appear, and read back from dialogs::history(). The
 * progress dialog is not answered that way: a timer started before the blocking call finds it and
 * clicks Cancel. init() builds a new server, cache and data folder for each test, and source()
 * ties them to the manifest of the fake model.
 */
#include "modules/hub_cache.h"
#include "modules/model_files.h"
#include "modules/recommendation_engine.h"
#include "support/fake_hub_model.h"
#include "support/file_server.h"
#include "support/temp_data_dir.h"
#include "widgets/dialogs.h"
#include "widgets/model_download_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <memory>

using testsupport::FakeFileServer;
using testsupport::FakeHubModel;
using testsupport::ScopedEnv;

namespace {

// The timer recognises the progress dialog by this exact window title; if the two differ, it never
// acts.
const QString DOWNLOADING = QStringLiteral("Downloading the embedding model");

// What the progress dialog showed when the test acted on it.
struct Seen {
    // Stays false when the expected status text never appeared, which tells that case apart from a
    // cancel that went wrong.
    bool acted = false;
    QString status;
    int bar = -1;
    QString png;
};

// Once the progress dialog has shown at least `bytes` arrived: grabs it, then clicks Cancel.
std::shared_ptr<Seen> cancel_download_after(qint64 bytes, const QString& png)
{
    // Shared by the timer's lambda and the test, so the values outlive the timer, which is deleted
    // once it has acted.
    auto seen = std::make_shared<Seen>();
    auto* timer = new QTimer();
    // ensure_model does not return while its dialog is open, so the check has to run from inside
    // that event loop. Until the right dialog shows the right figure, each tick returns and the
    // next one tries again.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, bytes, png]() {
        auto* d = qobject_cast<ModelDownloadDialog*>(QApplication::activeModalWidget());
        if (!d || d->windowTitle() != DOWNLOADING) return;
        const QString shown = model_download_dialog::data_size(bytes);
        // Compares formatted text, not a number: the status must begin with exactly this amount.
        // The caller therefore makes the server stall at that point, or the figure could pass by
        // between two ticks.
        if (!d->_status()->text().startsWith(shown + QStringLiteral(" of "))) return;
        seen->acted = true;
        seen->status = d->_status()->text();
        seen->bar = d->_bar()->value();
        seen->png = png;
        d->grab().save(png);
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == u"Cancel") b->click();
        // Deferred because the timer is still delivering its own timeout here.
        timer->deleteLater();
    });
    timer->start(20);
    return seen;
}

}  // namespace

class TestModelDownloadDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void model_in_place_asks_nothing();
    void declined_offer_says_how_to_place_the_folder();
    void confirmed_download_is_found();
    void cancelled_download_resumes_the_next_time();
    void failed_download_says_what_happened();
    void offline_setting_is_explained();

private:
    model_download_dialog::Source source() const;

    FakeHubModel model_;
    std::unique_ptr<FakeFileServer> server_;
    std::unique_ptr<QTemporaryDir> cache_;
    std::unique_ptr<testsupport::TempDataDir> data_;
    std::unique_ptr<ScopedEnv> online_, no_token_;
};

model_download_dialog::Source TestModelDownloadDialog::source() const
{
    // Local copies, so that [=] captures values and not this; the check inside Source then does
    // not depend on the fixture's members.
    const QString cache = cache_->path();
    const model_files::ModelManifest manifest = model_.manifest;
    const QStringList required = model_.required;
    return {manifest, cache, QUrl(server_->base_url()),
            [=]() { return model_files::find_in_hub_cache(manifest, cache, required).has_value(); }};
}

void TestModelDownloadDialog::init()
{
    data_ = std::make_unique<testsupport::TempDataDir>();
    cache_ = std::make_unique<QTemporaryDir>();
    server_ = std::make_unique<FakeFileServer>();
    model_.serve(*server_);
    // ensure_model behaves differently when HF_HUB_OFFLINE is set, so a value from the developer's
    // own environment must not reach the tests.
    online_ = std::make_unique<ScopedEnv>("HF_HUB_OFFLINE", std::nullopt);
    no_token_ = std::make_unique<ScopedEnv>("HF_TOKEN", std::nullopt);
    dialogs::reset();
    dialogs::set_show_unanswered(false);
}

void TestModelDownloadDialog::cleanup()
{
    dialogs::reset();
    // The server goes before the folders, while the cache it was filling still exists.
    server_.reset();
    cache_.reset();
    data_.reset();
}

void TestModelDownloadDialog::model_in_place_asks_nothing()
{
    // Fills the cache by running the download directly, without any dialog. The recorded requests
    // are then cleared, so the check at the end sees only what ensure_model itself sent.
    model_download::ModelDownload download(model_.manifest, cache_->path(), QUrl(server_->base_url()));
    QCOMPARE(int(model_download::run(download).outcome), int(model_download::Outcome::Done));
    server_->clear_requests();
    QVERIFY(model_download_dialog::ensure_model(nullptr, source()));
    QCOMPARE(dialogs::history().size(), 0);
    QVERIFY(server_->requests().isEmpty());
}

void TestModelDownloadDialog::declined_offer_says_how_to_place_the_folder()
{
    // The first answer declines the offer, the second closes the box that explains where to put
    // the folder.
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Cancel")));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QVERIFY(!model_download_dialog::ensure_model(nullptr, source()));
    const QList<dialogs::Shown> shown = dialogs::history();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].title, QStringLiteral("Download the embedding model"));
    QCOMPARE(shown[0].buttons, (QStringList{QStringLiteral("Download"), QStringLiteral("Cancel")}));
    QCOMPARE(shown[0].default_button, QStringLiteral("Download"));
    QVERIFY2(shown[0].text.contains(QStringLiteral("It is ") + model_download_dialog::data_size(model_.manifest.total_size()) + u'.'),
             qPrintable(shown[0].text));
    QVERIFY2(shown[0].text.contains(QDir::toNativeSeparators(cache_->path())), qPrintable(shown[0].text));
    QCOMPARE(shown[1].title, QStringLiteral("Embedding model not downloaded"));
    QVERIFY2(shown[1].text.contains(QDir::toNativeSeparators(recommendation_engine::data_dir_model_folder())) &&
                 shown[1].text.contains(u"QUENMIRA_EMBEDDING_MODEL_DIR"),
             qPrintable(shown[1].text));
    // Declining has to come before any network traffic; a single request for a small file would
    // fail this.
    QVERIFY(server_->requests().isEmpty());
}

void TestModelDownloadDialog::confirmed_download_is_found()
{
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Download")));
    QVERIFY(model_download_dialog::ensure_model(nullptr, source()));
    QCOMPARE(dialogs::history().size(), 1);  // the offer, and nothing after it
    // The finder must return the snapshot folder of the manifest's own revision, not just some
    // folder that holds the files.
    QCOMPARE(model_files::find_in_hub_cache(model_.manifest, cache_->path(), model_.required),
             std::optional(hub_cache::snapshot_dir(hub_cache::repo_dir(model_.manifest.repo_id, cache_->path()),
                                                   model_.manifest.revision)));
}

void TestModelDownloadDialog::cancelled_download_resumes_the_next_time()
{
    const QByteArray weights_path = FakeHubModel::url_path(FakeHubModel::REVISION, QStringLiteral("model.safetensors"));
    constexpr qint64 FIRST_PART = 1000 * 1000;
    // The server sends the first 1,000,000 bytes of the weights and then holds back, so the status
    // stays at a known figure until the timer cancels.
    server_->stall_after(weights_path, FIRST_PART);
    const QString png = QDir(testsupport::scratch_root()).filePath(QStringLiteral("model_download_progress.png"));
    // The status counts the whole model, so the figure to wait for is the small files plus the
    // first part of the weights. This must be set up before ensure_model blocks.
    auto seen = cancel_download_after(model_.small_total() + FIRST_PART, png);
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Download")));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QVERIFY(!model_download_dialog::ensure_model(nullptr, source()));
    QVERIFY(seen->acted);
    QVERIFY2(seen->status.contains(QStringLiteral(" of ") + model_download_dialog::data_size(model_.manifest.total_size())) &&
                 seen->status.endsWith(u"/s"),
             qPrintable(seen->status));
    // Neither end of the bar, so progress was really partial; the -1 that Seen starts with would
    // fail too.
    QVERIFY(seen->bar > 0 && seen->bar < 1000);
    QCOMPARE(dialogs::history().size(), 2);
    QCOMPARE(dialogs::history().at(1).title, QStringLiteral("Model download cancelled"));
    QVERIFY2(dialogs::history().at(1).text.contains(u"resumes"), qPrintable(dialogs::history().at(1).text));

    // Unfinished data sits under the blob's name, which is the file's etag, with a suffix added.
    const QString partial = hub_cache::blob_path(hub_cache::repo_dir(model_.manifest.repo_id, cache_->path()),
                                                 QString::fromLatin1(model_.file(QStringLiteral("model.safetensors")).etag)) +
                            QStringLiteral(".incomplete");
    // QFileInfo gives 0 for a missing file, so kept > 0 also proves that the partial file survived
    // the cancel. It may be smaller than FIRST_PART, which is why the checks below use the
    // measured size.
    const qint64 kept = QFileInfo(partial).size();
    QVERIFY(kept > 0 && kept <= FIRST_PART);

    // The next offer counts what is left, and the download takes up from there.
    server_->stall_after(weights_path, -1);
    // Without this, first() would still be the offer from the cancelled run.
    dialogs::clear_history();
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Download")));
    QVERIFY(model_download_dialog::ensure_model(nullptr, source()));
    // The small files are already complete, so what is left is the weights alone, less the part
    // that was kept.
    const QString remaining = model_download_dialog::data_size(FakeHubModel::WEIGHTS_SIZE - kept);
    QVERIFY2(dialogs::history().first().text.contains(QStringLiteral("of which ") + remaining + QStringLiteral(" are still to come")),
             qPrintable(dialogs::history().first().text));
    // The server's list still holds the request of the first run. The loop keeps the last match,
    // which is the resuming one: with 1,000,000 bytes kept it must read "bytes=1000000-".
    QByteArray range;
    for (const auto& r : server_->requests())
        if (r.path == weights_path) range = r.header("range");
    QCOMPARE(range, "bytes=" + QByteArray::number(kept) + '-');
}

void TestModelDownloadDialog::failed_download_says_what_happened()
{
    server_->fail(FakeHubModel::url_path(FakeHubModel::REVISION, QStringLiteral("model.safetensors")), 404);
    dialogs::set_next_answer(dialogs::Answer::button(QStringLiteral("Download")));
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    // Has to be registered before the call that logs. QtTest also fails the test if the message
    // never arrives, so this checks the log line as well.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Download of the embedding model failed: ")));
    QVERIFY(!model_download_dialog::ensure_model(nullptr, source()));
    QCOMPARE(dialogs::history().size(), 2);
    const dialogs::Shown box = dialogs::history().at(1);
    QCOMPARE(box.title, QStringLiteral("Model download failed"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The user needs the status, the file it concerns and the manual way out, all in one box.
    QVERIFY2(box.text.contains(u"404") && box.text.contains(u"model.safetensors") &&
                 box.text.contains(u"QUENMIRA_EMBEDDING_MODEL_DIR"),
             qPrintable(box.text));
}

void TestModelDownloadDialog::offline_setting_is_explained()
{
    ScopedEnv offline("HF_HUB_OFFLINE", QStringLiteral("1"));
    // One answer is enough: with the offline setting no download is offered, and the explanation
    // is the only box.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    QVERIFY(!model_download_dialog::ensure_model(nullptr, source()));
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().first().title, QStringLiteral("Embedding model missing"));
    QVERIFY2(dialogs::history().first().text.contains(u"HF_HUB_OFFLINE"), qPrintable(dialogs::history().first().text));
    QVERIFY(server_->requests().isEmpty());
}

QTEST_MAIN(TestModelDownloadDialog)
#include "tst_model_download_dialog.moc"
