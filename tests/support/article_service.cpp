/*
 * Writes test articles as PDFs and scripts the fake AI server to answer for them by tag. The tag
 * printed on an article's first page comes back in the text of the analysis request, where it is
 * read out and used to choose the reply: first one queued for that tag, otherwise a standard one
 * built from it. A single mutex guards the queued replies, titles and delay shared between the
 * setters and the responder.
 */
#include "support/article_service.h"

#include "support/pdf_maker.h"

#include <QtCore/QRegularExpression>

namespace testsupport {

// The title goes both into the metadata and onto the first line of page one. At least one page is
// needed, as the head is put in front of the first.
bool write_article(const QString& path, const QString& title, const QString& doi, const QString& tag, int pages)
{
    QStringList texts = sample_pages(pages, 25, tag);
    QString head = title + "\nA. Carter and P. Raman\n";
    if (!doi.isEmpty()) head += "https://doi.org/" + doi + "\n";
    texts[0] = head + texts[0];
    return write_text_pdf(path, texts, {title});
}

// The reference and summary are built from the tag even when another title is given, so they still
// tell the articles apart.
QString article_reply(const QString& tag, const QString& title)
{
    nlohmann::ordered_json j;
    j["title"] = (title.isEmpty() ? "A Study of " + tag : title).toStdString();
    j["authors"] = "Amy Carter, Priya Raman";
    j["year"] = "2022";
    j["journal"] = "Journal of Batch Studies";
    j["reference"] =
        ("Carter, A. (2022). A Study of " + tag + ". JBS, 1(2), 3-4. https://doi.org/10.5555/ref." + tag.toLower())
            .toStdString();
    j["summary"] = ("How " + tag + " shapes team learning.").toStdString();
    j["methodology"] = "Survey of 120 nurses.";
    j["document_type"] = "journal article";
    return QString::fromStdString(j.dump());
}

bool is_analysis(const RecordedRequest& request)
{
    return request.json.is_object() && request.json.contains("max_completion_tokens");
}

QString tag_of(const RecordedRequest& request)
{
    // Takes the word in front of "page 1"; the closing \b keeps "page 10" from matching.
    static const QRegularExpression tag(QStringLiteral(R"((\w+) page 1\b)"));
    const auto& messages = request.json["messages"];
    // The article's text is expected in the second message. Any other shape gives an empty tag.
    if (!messages.is_array() || messages.size() < 2 || !messages[1]["content"].is_string()) return {};
    return tag.match(QString::fromStdString(messages[1]["content"].get<std::string>())).captured(1);
}

ArticleService::ArticleService(FakeOpenAIServer& server) : server_(server)
{
    server_.set_responder([this](const RecordedRequest& request) -> std::optional<FakeReply> {
        QMutexLocker lock(&mutex_);
        if (!is_analysis(request)) return FakeReply::chat("pong", 1);
        const QString tag = tag_of(request);
        QList<FakeReply>& queued = per_tag_[tag];
        // A queued reply goes out with its own delay; delay_ms_ applies to the standard answer
        // alone.
        if (!queued.isEmpty()) return queued.takeFirst();
        return FakeReply::chat(article_reply(tag, titles_.value(tag)), 900).after_ms(delay_ms_);
    });
}

ArticleService::~ArticleService()
{
    // The responder holds a pointer to this object, so it is taken off the server before the
    // members go.
    server_.set_responder(nullptr);
}

void ArticleService::set_delay(int ms)
{
    QMutexLocker lock(&mutex_);
    delay_ms_ = ms;
}

void ArticleService::queue(const QString& tag, const FakeReply& reply)
{
    QMutexLocker lock(&mutex_);
    per_tag_[tag].append(reply);
}

void ArticleService::set_title(const QString& tag, const QString& title)
{
    QMutexLocker lock(&mutex_);
    titles_[tag] = title;
}

QList<RecordedRequest> ArticleService::analyses() const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : server_.requests())
        if (is_analysis(r)) out << r;
    return out;
}

QStringList ArticleService::tags() const
{
    QStringList out;
    for (const RecordedRequest& r : analyses()) out << tag_of(r);
    return out;
}

}  // namespace testsupport
