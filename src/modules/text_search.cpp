#include "modules/text_search.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFuture>
#include <QtCore/QThread>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// GCC and Clang on x86-64 build an AVX2 variant of the paired scan, chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUENMIRA_AVX2_SEARCH 1
#include <immintrin.h>
#endif

namespace text_search {

QString normalise(const QString& text)
{
    if (text.isNull()) return QStringLiteral("");
    // simplified(): trimmed, and every run of whitespace becomes one space.
    return text.toLower().simplified();
}

QString article_text(const JournalReview& article)
{
    QString out;
    for (const QString& key : REVIEW_FIELD_KEYS) {
        const QString part = normalise(article.field(key));
        if (part.isEmpty()) continue;
        if (!out.isEmpty()) out += u' ';
        out += part;
    }
    return out;
}

namespace {

// Writes the normalised form of an ASCII field at `out` (lower-cased, whitespace runs as one
// space, no space at either end), after a separating space when `separate` and the field has
// any text. Returns the end of what was written, or nullptr when the field holds a non-ASCII
// character: that field then goes the Unicode way and what was written is written over.
// Whitespace here is what QString::simplified treats as such among ASCII: tab, line feed,
// vertical tab, form feed, carriage return, space.
char* write_ascii(char* out, const QString& field, bool separate)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(field.constData());
    const qsizetype n = field.size();
    bool pending_space = false;
    bool any = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c >= 0x80) return nullptr;  // what was written is left unused
        if (c == u' ' || (c >= u'\t' && c <= u'\r')) {
            pending_space = any;
            continue;
        }
        if (pending_space || (!any && separate)) *out++ = ' ';
        pending_space = false;
        any = true;
        *out++ = char(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
    return out;
}

}  // namespace

QByteArray article_text_utf8(const JournalReview& article)
{
    const QString* fields[] = {&article.title,
                               &article.authors,
                               &article.year,
                               &article.journal,
                               &article.reference,
                               &article.summary,
                               &article.identified_research_gaps,
                               &article.research_problem,
                               &article.theories_frameworks,
                               &article.key_constructs_concepts,
                               &article.methodology,
                               &article.key_findings};
    // An ASCII field never grows: its length plus a separator is room enough for it.
    qsizetype room = 0;
    for (const QString* f : fields) room += f->size() + 1;
    QByteArray out(room, Qt::Uninitialized);
    qsizetype used = 0;
    for (qsizetype k = 0; k < 12; ++k) {
        const QString& f = *fields[k];
        if (f.isEmpty()) continue;
        if (const char* next = write_ascii(out.data() + used, f, used > 0)) {
            used = next - out.constData();
            continue;
        }
        const QByteArray part = normalise(f).toUtf8();
        if (part.isEmpty()) continue;
        // Room for this part and, counted as before, for the fields still to come.
        qsizetype rest = 0;
        for (qsizetype j = k + 1; j < 12; ++j) rest += fields[j]->size() + 1;
        if (used + 1 + part.size() + rest > out.size()) out.resize(used + 1 + part.size() + rest);
        char* at = out.data() + used;
        if (used > 0) *at++ = ' ';
        std::memcpy(at, part.constData(), size_t(part.size()));
        used = at + part.size() - out.constData();
    }
    out.truncate(used);
    out.squeeze();
    return out;
}

void TextSearch::clear()
{
    counts_.fill(0);
    total_ = 0;
}

void TextSearch::count(const QByteArray& text)
{
    for (const char c : text) ++counts_[uchar(c)];
    total_ += quint64(text.size());
}

void TextSearch::merge(const TextSearch& other)
{
    for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
}

namespace {

// The places from `from` to `last` where the query could start and whose bytes at offsets a and
// b match, each then compared in full.
bool paired_tail(const char* s, qsizetype from, qsizetype last, const char* q, qsizetype k, qsizetype a, qsizetype b)
{
    for (qsizetype i = from; i <= last; ++i)
        if (s[i + a] == q[a] && s[i + b] == q[b] && std::memcmp(s + i, q, size_t(k)) == 0) return true;
    return false;
}

#if defined(__SSE2__)
bool paired_sse2(const char* s, qsizetype last, const char* q, qsizetype k, qsizetype a, qsizetype b)
{
    const __m128i want_a = _mm_set1_epi8(q[a]);
    const __m128i want_b = _mm_set1_epi8(q[b]);
    qsizetype i = 0;
    for (; i + 15 <= last; i += 16) {
        const __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + a));
        const __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + b));
        unsigned both =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_a, want_a), _mm_cmpeq_epi8(at_b, want_b))));
        for (; both; both &= both - 1)
            if (std::memcmp(s + i + std::countr_zero(both), q, size_t(k)) == 0) return true;
    }
    return paired_tail(s, i, last, q, k, a, b);
}
#endif

#if defined(QUENMIRA_AVX2_SEARCH)
__attribute__((target("avx2"))) bool paired_avx2(const char* s, qsizetype last, const char* q, qsizetype k, qsizetype a,
                                                 qsizetype b)
{
    const __m256i want_a = _mm256_set1_epi8(q[a]);
    const __m256i want_b = _mm256_set1_epi8(q[b]);
    qsizetype i = 0;
    for (; i + 31 <= last; i += 32) {
        const __m256i at_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + a));
        const __m256i at_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + b));
        unsigned both = unsigned(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(at_a, want_a), _mm256_cmpeq_epi8(at_b, want_b))));
        for (; both; both &= both - 1)
            if (std::memcmp(s + i + std::countr_zero(both), q, size_t(k)) == 0) return true;
    }
    return paired_tail(s, i, last, q, k, a, b);
}
#endif

}  // namespace

int TextSearch::widest_lanes()
{
#if defined(QUENMIRA_AVX2_SEARCH)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return 32;
#endif
#if defined(__SSE2__)
    return 16;
#else
    return 1;
#endif
}

TextSearch::Needle TextSearch::prepare(const QByteArray& query) const
{
    Needle n;
    n.text = query;
    if (query.size() < 2) return n;
    const auto rarer = [this, &query](qsizetype a, qsizetype b) {
        return counts_[uchar(query[a])] < counts_[uchar(query[b])];
    };
    n.rare = 0;
    for (qsizetype i = 1; i < query.size(); ++i)
        if (rarer(i, n.rare)) n.rare = i;
    n.second = n.rare == 0 ? 1 : 0;
    for (qsizetype i = 0; i < query.size(); ++i)
        if (i != n.rare && rarer(i, n.second)) n.second = i;
    // memchr runs at several times the speed of the paired test, but each hit costs a call and a
    // compare: below about one byte in 64 the hits are cheaper (measured on x86-64).
    const quint64 rare_count = counts_[uchar(query[n.rare])];
    if (total_ > 0 && rare_count * 64 > total_) n.lanes = widest_lanes();
    return n;
}

bool TextSearch::contains(const QByteArray& text, const Needle& needle)
{
    const qsizetype k = needle.text.size();
    const qsizetype len = text.size();
    if (k == 0) return true;
    if (k > len) return false;
    const char* s = text.constData();
    const char* q = needle.text.constData();
    if (k == 1) return std::memchr(s, q[0], size_t(len)) != nullptr;
    const qsizetype last = len - k;  // the last place the query can start
    const qsizetype a = needle.rare;
    const qsizetype b = needle.second;
    switch (needle.lanes) {
#if defined(QUENMIRA_AVX2_SEARCH)
        case 32:
            return paired_avx2(s, last, q, k, a, b);
#endif
#if defined(__SSE2__)
        case 16:
            return paired_sse2(s, last, q, k, a, b);
#endif
        case 1:
            return paired_tail(s, 0, last, q, k, a, b);
        default:
            break;
    }
    const char* p = s + a;
    const char* end = s + last + a + 1;  // one past the last place the rare byte can be
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, q[a], size_t(end - p)));
        if (!p) return false;
        if (std::memcmp(p - a, q, size_t(k)) == 0) return true;
        ++p;
    }
    return false;
}

// ---- SearchIndex ------------------------------------------------------------------------------

struct SearchIndex::Build {
    QList<JournalReview> records;  // keeps the texts read by the workers alive
    std::vector<QByteArray> texts;
    std::vector<TextSearch> samples;
    QList<QFuture<void>> parts;
};

SearchIndex::~SearchIndex()
{
    finish();
}

void SearchIndex::rebuild(const QList<JournalReview>& records)
{
    clear();
    if (records.isEmpty()) return;
    auto build = std::make_shared<Build>();
    build->records = records;
    const qsizetype n = records.size();
    build->texts.resize(size_t(n));
    // Small libraries are not worth a thread; large ones are split over a few cores (the
    // machine is shared with the rest of the desktop).
    const int parts = n < 2000 ? 1 : std::clamp(QThread::idealThreadCount() / 2, 1, 8);
    build->samples.resize(size_t(parts));
    const qsizetype step = (n + parts - 1) / parts;
    for (int p = 0; p < parts; ++p) {
        const qsizetype from = p * step;
        const qsizetype to = std::min(n, from + step);
        Build* b = build.get();
        const auto work = [b, p, from, to]() {
            for (qsizetype i = from; i < to; ++i) {
                b->texts[size_t(i)] = article_text_utf8(b->records.at(i));  // at(): never detaches
                // Every sixteenth text is enough to know which bytes are rare.
                if (i % 16 == 0) b->samples[size_t(p)].count(b->texts[size_t(i)]);
            }
        };
        if (parts == 1)
            work();
        else
            build->parts.append(QtConcurrent::run(work));
    }
    build_ = std::move(build);
    if (parts == 1) finish();
}

void SearchIndex::clear()
{
    finish();
    texts_.clear();
    search_.clear();
}

bool SearchIndex::ready() const
{
    if (!build_) return true;
    return std::all_of(build_->parts.cbegin(), build_->parts.cend(), [](const QFuture<void>& f) { return f.isFinished(); });
}

void SearchIndex::finish() const
{
    if (!build_) return;
    for (QFuture<void>& f : build_->parts) f.waitForFinished();
    texts_ = std::move(build_->texts);
    search_.clear();
    for (const TextSearch& s : build_->samples) search_.merge(s);
    build_.reset();
}

const QByteArray& SearchIndex::text(qsizetype at) const
{
    finish();
    static const QByteArray none;
    return at >= 0 && at < qsizetype(texts_.size()) ? texts_[size_t(at)] : none;
}

const TextSearch& SearchIndex::search() const
{
    finish();
    return search_;
}

}  // namespace text_search
