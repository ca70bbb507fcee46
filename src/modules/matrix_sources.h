#pragma once
// Where the synthesis matrix and the overlap grid take their articles from at every build: the
// visible articles (records, or maps in the shape of the feed rows), the store's feeds over
// those records, and the whole library when they give nothing, in the order the views fall
// back. Free of widgets; the windows only show what comes of it.
#include "modules/matrix_feeds.h"
#include "modules/overlap_grid.h"
#include "modules/synthesis_matrix.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

namespace matrix_sources {

// The texts an intersection list shows of an article.
struct ArticleMeta {
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
};

struct SynthesisArticles {
    QList<synthesis_matrix::ArticleForMatrix> articles;
    QHash<qint64, ArticleMeta> meta;
};

// Maps given by the provider (their id, title, authors, year and the matrix fields they have),
// else the synthesis feed over the visible records, else over the whole library. Throws
// ProjectionUnavailableError when the store has no synthesis feed and it is needed.
SynthesisArticles synthesis_articles(const matrix_feeds::MatrixStore& store,
                                     const matrix_feeds::VisibleArticlesProvider& provider);

// Maps given by the provider (with their citation when they have one), else the overlap feed
// and then the synthesis feed over the visible records, else the overlap feed (or, without it,
// the synthesis feed) over the whole library, whose answer is taken even when empty. Throws
// ProjectionUnavailableError when the store has neither.
QList<overlap_grid::ArticleForOverlap> overlap_articles(const matrix_feeds::MatrixStore& store,
                                                        const matrix_feeds::VisibleArticlesProvider& provider);

}  // namespace matrix_sources
