/*
 * Holds one fixed set of articles and derives each other form from it. The list is built on first
 * use; fields() turns one entry into a map and records() copies all of them into JournalReview
 * values. The row functions pass those records to db_handler, so a change to an article's text
 * reaches the map, the records and the matrix input together. Nothing here writes to a database.
 */
#include "support/fixture_library.h"

#include "modules/db_handler.h"

namespace fixture_library {

// The reference stays valid for the rest of the program, because the list is a function-local
// static.
const QList<Article>& articles()
{
    // Entries are filled by position, so their order must follow the members of Article; as nearly
    // all are strings, a swap would still compile. The variety is worth keeping when editing:
    // authors are separated by commas, "and" or semicolons, article 6 holds its theories as JSON
    // array text, and article 8 spells the job demands model differently from article 1. Article 3
    // has a problem but no gaps, article 4 gaps but no problem, and article 7 has only a
    // placeholder theory. Articles 1 and 4 share a first author and year.
    static const QList<Article> library = {
        {1, "Job demands, resources and burnout among intensive care nurses", "Smith, J., Chen, L.", "2020",
         "Journal of Nursing Management", "Job Demands-Resources model; Conservation of Resources theory",
         "Burnout; Work engagement; Job demands; Job resources; Social support",
         "Cross-sectional survey of 412 ICU nurses in three hospitals; structural equation modelling.",
         "The authors explicitly identify a lack of longitudinal data on recovery from burnout.",
         "Whether job resources buffer the effect of job demands on burnout in intensive care.",
         "The findings show that social support buffers the link between job demands and burnout; work "
         "engagement was highest where job resources were high."},
        {2, "Psychological safety and voice in surgical teams", "Okafor, A. and Lindqvist, M.", "2019",
         "Health Care Management Review", "Social exchange theory; Psychological safety",
         "Psychological safety; Employee voice; Leader inclusiveness; Trust",
         "A qualitative case study using interviews with 38 surgical staff.",
         "Few studies examine voice behaviour in hierarchical clinical teams.",
         "How leader behaviour shapes speaking up in operating theatres.",
         "Leader inclusiveness fostered psychological safety, which enabled voice; distrust of senior "
         "surgeons silenced junior staff."},
        {3, "Engagement and turnover intention in higher education", "García, P.; Müller, K.", "2021",
         "Studies in Higher Education", "Job Demands-Resources model; Self-determination theory",
         "Work engagement; Turnover intention; Autonomy; Burnout",
         "Longitudinal study with three waves of an online survey (n = 1,204 academics).", "",
         "The role of autonomy in academic retention remains unclear.",
         "Results show that autonomy predicted work engagement, and burnout predicted turnover intention "
         "one year later."},
        {4, "Trust in leadership during organisational change", "Smith, J.", "2020", "Journal of Change Management",
         "Social exchange theory; Leader-member exchange theory",
         "Trust; Change readiness; Leader-member exchange; Psychological safety",
         "Survey of 250 employees; hierarchical regression.",
         "This study identifies the need to test trust repair over time.", "",
         "Trust in the leader mediated the effect of leader-member exchange on change readiness."},
        {5, "Safety climate and accidents in mining", "Van der Berg, H., Nkosi, T.", "2018", "Safety Science",
         "Safety climate theory; Job Demands-Resources model", "Safety climate; Accidents; Job demands; Supervisor support",
         "Mixed methods design combining site observations, interviews and a survey of 600 miners.",
         "Safety climate studies rarely cover small-scale mining operations.", "",
         "Supervisor support strengthened safety climate; high job demands were associated with more "
         "accidents."},
        {6, "Remote work and wellbeing: a systematic review", "Ito, R.", "2022", "Work & Stress",
         "[\"Boundary theory\", \"Job Demands-Resources model\"]",
         "Remote work; Work-life balance; Wellbeing; Social isolation",
         "Systematic review of 64 studies published 2010-2021 following PRISMA guidelines.",
         "Long-term wellbeing effects of remote work; Evidence from non-Western countries", "",
         "Remote work improved work-life balance but increased social isolation; job demands mattered more "
         "than location."},
        {7, "", "", "", "", "Not explicitly stated", "", "", "", "", ""},
        {8, "Leader inclusiveness and nurse engagement", "Chen, L., Smith, J.", "2023", "Journal of Nursing Management",
         "Social exchange theory; job demands resources model",
         "Leader inclusiveness; Work engagement; Trust; Psychological safety",
         "Cross-sectional survey of 530 nurses; multilevel modelling.",
         "The study identifies a need for intervention studies on inclusive leadership.", "",
         "The results show that leader inclusiveness related to work engagement through psychological safety "
         "and trust."},
    };
    return library;
}

FieldMap fields(const Article& a)
{
    // The keys are spelled like the JournalReview members set in records(). A field added to
    // Article has to be added in both places, or the stored and in-memory forms will differ.
    return {{"title", a.title},
            {"authors", a.authors},
            {"year", a.year},
            {"journal", a.journal},
            {"theories_frameworks", a.theories_frameworks},
            {"key_constructs_concepts", a.key_constructs_concepts},
            {"methodology", a.methodology},
            {"identified_research_gaps", a.identified_research_gaps},
            {"research_problem", a.research_problem},
            {"key_findings", a.key_findings}};
}

JournalReview record(qint64 id, const QString& title, const QString& authors, const QString& year)
{
    // Members not assigned below keep whatever a default-constructed JournalReview gives them.
    JournalReview r;
    r.id = id;
    r.title = title;
    r.authors = authors;
    r.year = year;
    return r;
}

QList<JournalReview> records()
{
    QList<JournalReview> out;
    for (const Article& a : articles()) {
        // A new record for each article, so no value carries over from the one before. Empty
        // strings are assigned like any other value, not skipped: article 7 gets an empty title.
        JournalReview r;
        r.id = a.id;
        r.title = a.title;
        r.authors = a.authors;
        r.year = a.year;
        r.journal = a.journal;
        r.theories_frameworks = a.theories_frameworks;
        r.key_constructs_concepts = a.key_constructs_concepts;
        r.methodology = a.methodology;
        r.identified_research_gaps = a.identified_research_gaps;
        r.research_problem = a.research_problem;
        r.key_findings = a.key_findings;
        out.append(r);
    }
    return out;
}

nlohmann::ordered_json synthesis_row(const Article& a)
{
    // Looks up the record by id alone and builds the row from it. An Article with id 1 but altered
    // text therefore still yields the library's row for article 1.
    for (const JournalReview& r : records())
        if (r.id == a.id) return db_handler::_synthesis_row(r);
    // An id outside the library gives a JSON null, not an empty object.
    return {};
}

std::vector<nlohmann::ordered_json> synthesis_rows()
{
    // Hands over the whole library in one call, so any choice or ordering of rows is made by the
    // feed function, unlike synthesis_row(), which converts a single record directly.
    return db_handler::get_articles_for_synthesis_matrix(records());
}

std::vector<nlohmann::ordered_json> components_rows()
{
    // Starts from the same records as synthesis_rows(), so both matrices describe the same
    // articles.
    return db_handler::get_articles_for_components_matrix(records());
}

}  // namespace fixture_library
