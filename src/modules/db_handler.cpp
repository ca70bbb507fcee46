#include "modules/db_handler.h"

namespace db_handler {

void dispose_db() {}

}  // namespace db_handler

QString JournalReview::field(const QString& key) const
{
    if (key == u"title") return title;
    if (key == u"authors") return authors;
    if (key == u"year") return year;
    if (key == u"journal") return journal;
    if (key == u"reference") return reference;
    if (key == u"summary") return summary;
    if (key == u"identified_research_gaps") return identified_research_gaps;
    if (key == u"research_problem") return research_problem;
    if (key == u"theories_frameworks") return theories_frameworks;
    if (key == u"key_constructs_concepts") return key_constructs_concepts;
    if (key == u"methodology") return methodology;
    if (key == u"key_findings") return key_findings;
    return {};
}
