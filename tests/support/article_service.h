#pragma once
// Articles that say who they are, and a fake AI service that answers each by it: for tests of
// many imports at once, whose requests arrive in no fixed order. Each article's first page
// carries its title, its DOI and "<tag> page 1"; the service finds the tag in the request and
// answers with fields made from it.
#include "support/fake_openai_server.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace testsupport {

// A text PDF of `pages` pages whose metadata title is `title`.
bool write_article(const QString& path, const QString& title, const QString& doi, const QString& tag, int pages = 2);

// The model's answer for the article with that tag: title "A Study of <tag>" unless given.
QString article_reply(const QString& tag, const QString& title = {});

// The analysis requests (not the key check), and the tag a request asks about.
bool is_analysis(const RecordedRequest& request);
QString tag_of(const RecordedRequest& request);

class ArticleService {
public:
    explicit ArticleService(FakeOpenAIServer& server);
    ~ArticleService();
    ArticleService(const ArticleService&) = delete;
    ArticleService& operator=(const ArticleService&) = delete;

    // Every usual answer comes this long after its request.
    void set_delay(int ms);
    // Answers for one article, used in order before the usual one.
    void queue(const QString& tag, const FakeReply& reply);
    // The title the model gives for that article.
    void set_title(const QString& tag, const QString& title);

    // The analysis requests in arrival order, and their tags.
    QList<RecordedRequest> analyses() const;
    QStringList tags() const;

private:
    FakeOpenAIServer& server_;
    mutable QMutex mutex_;
    int delay_ms_ = 0;
    QHash<QString, QList<FakeReply>> per_tag_;
    QHash<QString, QString> titles_;
};

}  // namespace testsupport
