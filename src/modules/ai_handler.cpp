/*
 * Turns article text into structured metadata and passages into paraphrases by calling a
 * chat-completions service, which is either OpenAI or a chat server chosen in the settings. An
 * operation first gets an address, key and model from _target_for, then builds a ChatRequest from
 * the templates here, sends it with _chat_completion and cleans up the reply. The request builders
 * pass the model name through validate_model, so the operations overwrite request.model with the
 * target's model before sending. Problems with a chat server are also remembered in one
 * mutex-guarded text, which a later successful answer from a chat server clears. Keys for OpenAI
 * come from the credential store first and from the environment second.
 */
#include "modules/ai_handler.h"

#include "modules/credential_store.h"
#include "modules/event_wait.h"
#include "modules/logging.h"
#include "modules/text_util.h"

#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace ai_handler {

// Used for OpenAI both when no key is found and when the service answers 401, so the fixed text
// has to fit either case.
OpenAIAuthError::OpenAIAuthError() : std::runtime_error(OPENAI_AUTH_ERROR_MESSAGE.toStdString()) {}

OpenAIAuthError::OpenAIAuthError(const QString& message) : std::runtime_error(message.toStdString()) {}

// Derives from OpenAIAuthError, so a handler for that type catches this one too. Code that treats
// the two differently has to catch ChatServerError first.
ChatServerError::ChatServerError(const QString& message) : OpenAIAuthError(message) {}

namespace {

// Guards g_last_problem. Requests may run on a worker thread while a window reads the text, and
// one QString object must not be written and read at the same time.
QMutex g_problem_mutex;
// Empty until a chat server problem is recorded, and empty again after the next successful chat
// server reply.
QString g_last_problem;

// Every ChatServerError is made here, so the window that is told only "key check failed" can
// still name the cause.
ChatServerError chat_server_error(const QString& message)
{
    const QMutexLocker lock(&g_problem_mutex);
    g_last_problem = message;
    return ChatServerError(message);
}

// Called after a successful _chat_completion to a chat server, so a problem that has since been
// put right is no longer shown as the cause of a later failure. Requests to OpenAI leave the text
// alone.
void chat_server_answered()
{
    const QMutexLocker lock(&g_problem_mutex);
    g_last_problem.clear();
}

}  // namespace

// Returns a copy taken under the lock, so the caller may keep it while another request replaces
// the stored text.
QString last_chat_server_problem()
{
    const QMutexLocker lock(&g_problem_mutex);
    return g_last_problem;
}

namespace {

// The texts sent to the model, exactly: lines of the extraction prompt keep their leading
// spaces, and the few that end in a space keep that space.
const QString ADVANCED_STYLE_PROFILE = QStringLiteral(
    "- Role: Advanced scholarly synthesiser—integrate theory, constructs, methods, and findings into a coherent academic account.\n"
    "- Voice: Formal academic register suitable for doctoral/postdoctoral work; precise but not verbose.\n"
    "- Density: Very high. Express mechanisms and boundary conditions only when explicitly supported by the text.\n"
    "- Logic: Show how findings collectively advance understanding, not just what was found.\n"
    "- Inference: Cautious but integrative; infer only where authors provide evidence, framing, or theoretical grounding.\n"
    "- Numerics: Prefer conceptual interpretation; include a single figure only if essential; avoid serial statistics.\n"
    "- Key findings: Emphasise mechanisms and interactions without drifting into recommendations.");
const QString STANDARD_STYLE_PROFILE = QStringLiteral(
    "- Role: Scholarly integrator—connect explicit results with disciplined links among constructs and methods.\n"
    "- Voice: Clear, formal academic register suitable for postgraduate students and researchers.\n"
    "- Density: High. Cover all essential points while remaining readable and controlled.\n"
    "- Logic: Lead with the substantive claim, then explain context and relationships.\n"
    "- Inference: Cautious and explicitly signalled; never invent details.\n"
    "- Numerics: Use descriptive phrasing; avoid lists of coefficients or statistics.\n"
    "- Key findings: State the main results directly, focusing on relationships and outcomes.");
const QString ADVANCED_KEY_FINDINGS_GUIDANCE = QStringLiteral(
    "For `key_findings`, provide an integrated academic account of what the findings collectively demonstrate.\n"
    "Explain mechanisms, interactions, and boundary conditions only when explicitly stated by the authors.\n"
    "Where the authors frame conceptual clarity or theoretical positioning as a finding, include it as part of the results.\n"
    "Remain grounded in the article’s evidence and claims; avoid recommendations or speculation.");
const QString STANDARD_KEY_FINDINGS_GUIDANCE = QStringLiteral(
    "For `key_findings`, present the principal findings as clear, declarative academic claims.\n"
    "Describe the main relationships or effects reported, preserving conceptual accuracy.\n"
    "Avoid recommendations or extended theoretical discussion beyond what is framed as a finding.\n"
    "Focus on what the study shows, not what it implies beyond the text.");
// The names model, style_profile, key_findings_guidance and truncated_text must match those given
// in _build_extraction_prompt. Other text in braces, such as the list of article types, matches no
// name and reaches the model as written.
const QString EXTRACTION_PROMPT_TEMPLATE = QStringLiteral(
    "You are extracting metadata from an academic PDF.\n"
    "\n"
    "        STYLE PROFILE (model: {model})\n"
    "        {style_profile}\n"
    "\n"
    "        Return a single VALID JSON object with EXACTLY these keys:\n"
    "        \"title\", \"authors\", \"year\", \"journal\", \"reference\", \"summary\",\n"
    "        \"identified_research_gaps\", \"research_problem\",\n"
    "        \"theories_frameworks\", \"key_constructs_concepts\",\n"
    "        \"methodology\", \"key_findings\".\n"
    "\n"
    "        General rules:\n"
    "        - Write each textual field in formal academic prose, suitable for peer-reviewed publication, preserving technical nuance and avoiding simplification.\n"
    "        - Return only raw JSON. Do not include markdown, code fences, comments, or explanations.\n"
    "        - Do not fabricate missing data. If a field is not explicitly present, output \"\" (empty string).\n"
    "        - For all textual fields, write in continuous prose rather than lists; do not use bullet points, numbered lists, or section headings in the output.\n"
    "        - Use clear, straightforward academic phrasing rather than overly complex sentence structures so the text is easy for a student or researcher to paraphrase.\n"
    "        - \"year\" must be a 4-digit publication year (1900–2035).\n"
    "        - \"journal\" must contain only the journal name (no volume/issue/pages).\n"
    "        - \"authors\" must list all authors in order, separated by commas.\n"
    "        - \"theories_frameworks\" must list the named theories, frameworks, paradigms, lenses, architectures, doctrines, or models that guide or organise the paper.\n"
    "            Include items even if the authors do not literally say \"theory\" when the paper clearly uses the item as an organising approach or sets inclusion/boundary criteria (for example: \"approach\", \"foundation\", \"paradigm\", \"lens\", \"architecture\", \"doctrine\", \"we define X as...\", \"criteria\", \"includes only...\").\n"
    "            Exclude constructs/variables that are measured (scales/items/alpha), outcomes, settings, populations, methods, and background topics.\n"
    "            Use nouns only, separated by semicolons.\n"
    "            If none qualify, output \"Not explicitly stated\".\n"
    "        - \"key_constructs_concepts\" must list ONLY the core constructs/concepts analysed, measured, modelled, or tested in the study.\n"
    "            Include independent/dependent variables and central concepts (for example, Psychological Capital; Safety Culture; LMX).\n"
    "            Exclude population labels, sectors, and methods.\n"
    "            Use nouns only, separated by semicolons. Do not describe or explain them.\n"
    "\n"
    "        Field-specific rules:\n"
    "        - document_type: Before writing, infer the article type: {empirical study | conceptual/theoretical piece | literature review | commentary}. Use this to tailor methodology and key_findings as below. Do not output this field.\n"
    "        - title: Provide the exact title.\n"
    "        - authors: List all authors in order, as written in the text.\n"
    "        - year: Provide the publication year.\n"
    "        - journal: Provide the full journal name only.\n"
    "        - reference: APA 7th edition reference (single line), include DOI or publisher URL if available.\n"
    "        - summary: Summarise the purpose and principal contributions.\n"
    "        - identified_research_gaps: Extract only research gaps that the authors explicitly state or clearly frame as missing knowledge, unresolved questions, or underexplored relationships.\n"
    "            If no gaps are explicitly stated, you may infer gaps ONLY when the authors directly link a limitation or future research direction to a specific absence in theory, evidence, population, or method.\n"
    "            Do NOT list generic limitations, routine calls for future research, or vague statements that do not clearly constitute a research gap.\n"
    "        - research_problem: Summarise the central research problem(s) or aim(s).\n"
    "        - theories_frameworks: \n"
    "            • Include named theories, frameworks, and models\n"
    "            • Only include “approach/lens/paradigm” if it’s named\n"
    "            • Exclude generic phrases like “conceptual framework”\n"
    "            • If none: return Not explicitly stated\n"
    "        - key_constructs_concepts: Provide ONLY key constructs/concepts analysed/measured/tested (nouns only), separated by semicolons.\n"
    "        - methodology: Summarise methodology in academic style. \n"
    "            • If empirical: state (in order) study design (e.g., cross-sectional, longitudinal, multilevel), sample and N, key measures/instruments, and main analytic approach (e.g., SEM, HLM, regression). \n"
    "            • If conceptual/theoretical or a chapter: state the approach (e.g., theory building; conceptual synthesis; integrative framework), scope of sources if given (e.g., seminal works; cited traditions), and note explicitly that no primary data were collected. \n"
    "            • If literature review: state review type (systematic; scoping; narrative), inclusion scope/time window if reported, and synthesis method.\n"
    "        - key_findings:\n"
    "            {key_findings_guidance}\n"
    "            • If empirical: summarise the main empirical results, leading with the most important effect or relationship. You may include a single representative statistic when it is essential for understanding the strength or direction of a result, but avoid long lists of numbers or repeated values. Keep the focus on what the data show, without moving into practical recommendations.\n"
    "            • If conceptual/theoretical or a chapter: summarise the principal theoretical contributions and propositions (framework components, defined constructs, theorised relationships or mechanisms, boundary conditions). Do not list recommendations and avoid generic value statements.\n"
    "            • If literature review: summarise the principal patterns, themes, or relationships identified across the reviewed studies; quantify in general terms where the article does (for example, by indicating when most studies report a similar effect). Mention any meta-analytic effect sizes if the article reports them, but avoid serial numerics or long lists of statistics.\n"
    "\n"
    "        Journal Article Text:\n"
    "        {truncated_text}");
// Only length_rule and strategy_hint are filled in here, by _paraphrase_system_message. The
// passage itself travels in the user message, apart from these instructions.
const QString PARAPHRASE_SYSTEM_TEMPLATE = QStringLiteral(
    "You are an academic and professional writing editor.\n"
    "Rewrite the input text in a formal scholarly register suitable for peer-reviewed writing.\n"
    "Preserve meaning, nuance, and technical precision.\n"
    "Do not add new claims, examples, or references.\n"
    "Retain all in-text citations exactly as they appear (e.g., (Vrellin, 2011)); do not alter formatting, author names, or years.\n"
    "Avoid bullet points and quotation marks.\n"
    "CRITICAL: Do not mirror the original sentence-by-sentence.\n"
    "CRITICAL: The first sentence must perform a DIFFERENT rhetorical function than the first sentence of the original text.\n"
    "CRITICAL: Do NOT begin the paragraph with a definition of the main construct unless the structural strategy explicitly requires it.\n"
    "CRITICAL: Reorder ideas according to the specified structural strategy, not the original paragraph flow.\n"
    "CRITICAL: Use a clearly different sentence order and clause grouping than the original text.\n"
    "CRITICAL: The opening sentence MUST follow the specified structural entry point exactly.\n"
    "Before responding, ensure the paragraph does not follow the same sentence order or rhetorical flow as the input.\n"
    "{length_rule}\n"
    "MANDATORY STRUCTURAL ENTRY POINT: {strategy_hint}\n"
    "Begin the paragraph according to this entry point, not the original ordering.\n"
    "Output only the rewritten passage.");
const QString PARAPHRASE_USER_TEMPLATE = QStringLiteral(
    "Paraphrase the following passage in academic/professional English.\n"
    "Ensure the rewrite is meaning-equivalent but structurally different, with re-ordered ideas where appropriate.\n"
    "\n"
    "{text}");

// A failure of the extraction: a line on standard output, as the extraction has always reported
// it, and the same (already redacted) line in the log, where a user of the window can find it.
void print_line(const QString& text)
{
    // The text is written as it is given, to standard output and to the log, so callers must run
    // it through _redact first. The flush makes the line appear at once even when standard output
    // is a pipe or a file, which is normally buffered in blocks.
    const QByteArray bytes = (text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    logging::error(text);
}

// Fills the named {placeholders} in one pass, so text inserted for one is never read as another.
QString fill_placeholders(const QString& pattern, const QList<QPair<QString, QString>>& values)
{
    QString out;
    // The extra room is only a starting size that saves reallocations when long article text is
    // inserted; the string still grows past it when needed.
    out.reserve(pattern.size() + 32 * 1024);
    qsizetype i = 0;
    while (i < pattern.size()) {
        bool replaced = false;
        if (pattern[i] == u'{') {
            for (const auto& [name, value] : values) {
                // The comparison includes both braces, so a name matches only as a whole. For
                // "{text}" the index then moves on by 4 + 2 = 6 characters, past the closing
                // brace, and the inserted value is not scanned.
                if (QStringView(pattern).sliced(i).startsWith(u'{' + name + u'}')) {
                    out += value;
                    i += name.size() + 2;
                    replaced = true;
                    break;
                }
            }
        }
        // A brace that opens no known name is copied like any other character, so a misspelt
        // placeholder shows up unchanged in the prompt instead of raising an error.
        if (!replaced) out += pattern[i++];
    }
    return out;
}

}  // namespace

const QString EXTRACTION_SYSTEM_MESSAGE = QStringLiteral(
    "You must output a single valid JSON object with the specified keys and nothing else. Follow the STYLE PROFILE strictly for tone, register, and interpretive depth.");

namespace {

// The first non-blank value among the entries, trimmed; a failing read counts as no value.
std::optional<QString> read_first_key(const QList<KeyringEntry>& entries)
{
    // The order of the entries is their priority, because the first usable value ends the search.
    for (const KeyringEntry& entry : entries) {
        // The try block sits inside the loop so that a failed read moves on to the next entry
        // instead of ending the whole search.
        try {
            const std::optional<QString> value = credential_store::read(entry.service, entry.account);
            if (value && !value->trimmed().isEmpty()) return value->trimmed();
        } catch (const std::exception& e) {
            // An unavailable store counts as an empty entry; the environment may still help.
            logging::debug(logging::fmt("Credential store read failed for %s/%s: %s", entry.service, entry.account,
                                        QString::fromUtf8(e.what())));
        }
    }
    return std::nullopt;
}

// The .env is loaded before the variable is read because it may be what supplies it. A variable
// that was already set wins, since loading does not override, and one holding only blanks counts
// as absent.
std::optional<QString> environment_key()
{
    _load_environment_once();
    const QString env = qEnvironmentVariable("OPENAI_API_KEY").trimmed();
    if (!env.isEmpty()) return env;
    return std::nullopt;
}

}  // namespace

// The order matters because read_first_key stops at the first hit. The accounts under
// KEYRING_SERVICE come before those under LEGACY_KEYRING_SERVICE, so an old entry is used only
// when the current service has no usable one. With accounts a and b the order is current/a,
// current/b, legacy/a, legacy/b.
QList<KeyringEntry> key_lookup_entries()
{
    QList<KeyringEntry> out;
    for (const QString& service : {KEYRING_SERVICE, LEGACY_KEYRING_SERVICE})
        for (const QString& account : KEYRING_ACCOUNTS) out.append({service, account});
    return out;
}

std::optional<QString> _load_api_key()
{
    // Runs even when the store then supplies the key, so other variables set by a .env, such as
    // OPENAI_BASE_URL, are in the environment after this call as well.
    _load_environment_once();
    if (auto key = read_first_key(key_lookup_entries())) return key;
    return environment_key();
}

// Looks only under KEYRING_SERVICE, not at legacy entries or the environment. Unlike
// read_first_key it catches nothing, so an exception from the store reaches the caller and is not
// mistaken for "no key saved".
std::optional<QString> read_saved_key()
{
    for (const QString& account : KEYRING_ACCOUNTS) {
        const std::optional<QString> value = credential_store::read(KEYRING_SERVICE, account);
        if (value && !value->trimmed().isEmpty()) return value->trimmed();
    }
    return std::nullopt;
}

// Writes the same key under each account, so the lookups find it whichever account they try first.
// The key is stored as given; the readers here trim it. An exception from a write ends the loop,
// with the accounts before it already updated.
void save_key(const QString& key)
{
    for (const QString& account : KEYRING_ACCOUNTS) credential_store::write(KEYRING_SERVICE, account, key);
}

std::optional<QString> startup_check_key()
{
    if (auto key = read_first_key(STARTUP_CHECK_KEYRING_ENTRIES)) return key;
    // What the AI service itself would use counts as well, so a working key never nags.
    return _load_api_key();
}

// A chosen chat server never counts as lacking a key, since it may need none. One that does want a
// key answers 401, which key_refused_by turns into a message for the user.
bool startup_key_missing()
{
    if (ai_service::chosen().is_chat_server()) return false;
    return !_load_api_key().has_value();
}

// Decides where a request goes. Callers must handle two kinds of failure: std::nullopt, which
// means OpenAI was chosen but no key was found, and a thrown ChatServerError, which means the chat
// server's settings cannot be used. The model argument matters only for OpenAI, where
// validate_model narrows it; a chat server gets the model name from its own settings.
std::optional<Target> _target_for(const QString& model)
{
    const ai_service::Service service = ai_service::chosen();
    if (!service.is_chat_server()) {
        const std::optional<QString> key = _load_api_key();
        if (!key) return std::nullopt;
        return Target{Endpoint{service.base_url, *key, false}, validate_model(model), false};
    }
    // Settings that cannot be used are reported before that server's key is even looked up.
    if (!service.problem.isEmpty()) throw chat_server_error(service.problem);
    // No saved key is a normal case here: with an empty api_key the client sends no Authorization
    // header.
    const QString key = ai_service::load_server_key(service.base_url).value_or(QString());
    // Only a key that would actually be sent is held to this rule, so a server without a key can
    // still be reached at a plain http address. The check comes before the Target is built, so no
    // caller receives an endpoint whose key must not be sent there.
    if (!key.isEmpty() && !ai_service::may_send_key_to(QUrl(service.base_url)))
        throw chat_server_error(
            QStringLiteral("The key for the chat server at %1 was not sent: a key goes only over https or to a server on "
                           "this computer. Open Settings and use an https:// address, or remove the key.")
                .arg(service.base_url));
    return Target{Endpoint{service.base_url, key, true}, service.model, true};
}

namespace {

// The chat server's answer to a rejected or missing key, in a sentence for the user.
ChatServerError key_refused_by(const Target& target)
{
    // The same 401 calls for two different actions: with no key sent the server wants one, and
    // with a key sent that key was rejected. The exception is returned rather than thrown, so the
    // call site must throw it; making it already records the message for
    // last_chat_server_problem().
    return chat_server_error(
        target.endpoint.api_key.isEmpty()
            ? QStringLiteral("The chat server at %1 asks for a key. Open Settings and save the key for that server.")
                  .arg(target.endpoint.base_url)
            : QStringLiteral("The chat server at %1 did not accept the key. Open Settings and save the right key for "
                             "that server.")
                  .arg(target.endpoint.base_url));
}

}  // namespace

// Throws a plain std::runtime_error, not OpenAIAuthError, so a handler for the latter does not
// catch a missing key reported from here.
QString _ensure_openai_key()
{
    const std::optional<QString> key = _load_api_key();
    if (!key) throw std::runtime_error(MISSING_KEY_MESSAGE.toStdString());
    return *key;
}

// An unknown name silently becomes DEFAULT_MODEL instead of causing an error. That suits OpenAI
// only: a chat server's model name would normally be replaced too, which is why callers put the
// target's model back afterwards.
QString validate_model(const QString& model)
{
    return ALLOWED_MODELS.contains(model) ? model : DEFAULT_MODEL;
}

// A probe that costs as little as possible: one short message, one output token and no retries, so
// the wait is bounded by a single attempt of VALIDATION_TIMEOUT_MS.
ChatRequest _validation_request(const QString& model)
{
    ChatRequest r;
    r.model = validate_model(model);
    r.messages = {{QStringLiteral("user"), QStringLiteral("ping")}};
    r.token_field = QStringLiteral("max_tokens");
    r.max_output_tokens = 1;
    r.timeout_ms = VALIDATION_TIMEOUT_MS;
    r.max_retries = 0;
    return r;
}

// Returns true or throws; it does not return false. A failure that says nothing about the key,
// such as a time-out, a 429 or a 5xx, is logged and counts as a pass, so a brief outage does not
// stop the user. A cancelled request is not a ChatError and therefore leaves this function as
// RequestCancelled.
bool validate_openai_key(const QString& model)
{
    const std::optional<Target> target = _target_for(model);
    if (!target) throw OpenAIAuthError();
    ChatRequest request = _validation_request(model);
    request.model = target->model;
    try {
        // The reply's content is ignored: that an answer arrived without an exception is the whole
        // result.
        _chat_completion(target->endpoint, request);
        if (target->chat_server) chat_server_answered();
    } catch (const ChatError& e) {
        if (e.is_authentication()) {
            if (target->chat_server) throw key_refused_by(*target);
            throw OpenAIAuthError();
        }
        // A server of the user's own that is not running, or that knows neither the path nor the
        // model, stays so until the user acts: better said now than after the file is chosen.
        if (target->chat_server && e.is_no_connection()) throw chat_server_error(QString::fromUtf8(e.what()));
        // Applies to a chat server only. The same 404 from OpenAI is logged below and the check
        // still passes.
        if (target->chat_server && e.status() == 404)
            throw chat_server_error(
                QStringLiteral("The chat server at %1 answered: %2").arg(target->endpoint.base_url, QString::fromUtf8(e.what())));
        logging::debug(logging::fmt("Key check could not reach %s; continuing: %s",
                                    target->chat_server ? target->endpoint.base_url : QStringLiteral("the service"),
                                    QString::fromUtf8(e.what())));
    }
    return true;
}

// The cap is the same whatever the model. It bounds the prompt for a long document, and
// analyze_text_with_gpt hands the same capped text to the normalising step.
QString _cap_text_for_model(const QString& text, const QString& /*model*/)
{
    return text_util::left_chars(text, TEXT_CAP_CHARS);
}

// Only an exact match with ADVANCED_MODEL gets the advanced profile, so a chat server's model with
// a name of its own gets the standard one.
QString _style_profile_for_model(const QString& model)
{
    return model == ADVANCED_MODEL ? ADVANCED_STYLE_PROFILE : STANDARD_STYLE_PROFILE;
}

// Uses the same condition as _style_profile_for_model, so the profile and the guidance in one
// prompt belong together. Change the two conditions together.
QString _key_findings_guidance_for_model(const QString& model)
{
    return model == ADVANCED_MODEL ? ADVANCED_KEY_FINDINGS_GUIDANCE : STANDARD_KEY_FINDINGS_GUIDANCE;
}

// An article that happens to contain "{model}" keeps those characters, because inserted text is
// not scanned again. The final trim also drops blanks at the end of the article text, which stands
// last in the template.
QString _build_extraction_prompt(const QString& model, const QString& capped_text)
{
    return fill_placeholders(EXTRACTION_PROMPT_TEMPLATE,
                             {
                                 {QStringLiteral("model"), model},
                                 {QStringLiteral("style_profile"), _style_profile_for_model(model)},
                                 {QStringLiteral("key_findings_guidance"), _key_findings_guidance_for_model(model)},
                                 {QStringLiteral("truncated_text"), capped_text},
                             })
        .trimmed();
}

// Expects a finished prompt built from capped text; the length is not checked again here.
ChatRequest _extraction_request(const QString& model, const QString& prompt)
{
    ChatRequest r;
    r.model = validate_model(model);
    r.messages = {{QStringLiteral("system"), EXTRACTION_SYSTEM_MESSAGE}, {QStringLiteral("user"), prompt}};
    r.token_field = QStringLiteral("max_completion_tokens");
    r.max_output_tokens = EXTRACTION_OUTPUT_TOKENS;
    r.timeout_ms = EXTRACTION_TIMEOUT_MS;
    r.max_retries = EXTRACTION_MAX_RETRIES;
    return r;
}

// Cuts a JSON object out of a reply that may be wrapped in code fences or prose. A reply of
// ```json, {"year": "2020",} and ``` on three lines loses the fences, is cut from the first to the
// last brace, loses the trailing comma and ends as {"year": "2020"}. A blank reply, or one without
// a usable pair of braces, gives "{}", which parses as an empty object. The result can still be
// invalid JSON, so the caller must handle a parse error.
QString _extract_json_from_text(const QString& content)
{
    // With the multiline option ^ and $ match at each line, so fences are removed even when prose
    // stands before or after the block. The opening marker must start a line and the closing one
    // must end a line.
    static const QRegularExpression fences(
        QStringLiteral("^```(?:json)?|```$"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::MultilineOption);
    static const QRegularExpression trailing_comma(QStringLiteral(R"(,\s*})"),
                                                   QRegularExpression::UseUnicodePropertiesOption);

    QString text = content.trimmed();
    if (text.isEmpty()) return QStringLiteral("{}");
    text.remove(fences);
    text = text.trimmed();
    const qsizetype first = text.indexOf(u'{');
    const qsizetype last = text.lastIndexOf(u'}');
    // The last test covers braces in the wrong order: in "} {" the first opening brace is at 2 and
    // the last closing one at 0, so there is no object to cut out.
    if (first < 0 || last < 0 || first >= last) return QStringLiteral("{}");
    text = text.mid(first, last - first + 1).trimmed();
    // Adds at most one brace, for a reply that broke off before its outer object was closed. {"a":
    // {"b": 1} has two opening braces and one closing, so it becomes {"a": {"b": 1}}.
    if (text.count(u'{') > text.count(u'}')) text += u'}';
    // JSON allows no comma before a closing brace and the parser would reject the whole object for
    // it.
    text.replace(trailing_comma, QStringLiteral("}"));
    return text;
}

// Returns the article data and the token count. Failures that are only reported with print_line
// give default data and 0 tokens; exceptions are kept for cancellation and for problems the user
// has to act on. A count of 0 does not prove failure, since a service may leave the usage out of
// its reply.
std::pair<ArticleData, int> analyze_text_with_gpt(const QString& text, const QString& model)
{
    const std::optional<Target> target = _target_for(model);
    if (!target) throw OpenAIAuthError();
    // This and key below refer into target, so target must neither be reassigned nor go out of
    // scope while they are in use.
    const QString& validated = target->model;
    const QString capped = _cap_text_for_model(text, validated);
    const QString prompt = _build_extraction_prompt(validated, capped);
    const QString& key = target->endpoint.api_key;
    const QString failure_prefix = target->chat_server ? QStringLiteral("Error communicating with the chat server: ")
                                                       : QStringLiteral("Error communicating with OpenAI API: ");
    ChatRequest request = _extraction_request(validated, prompt);
    request.model = validated;

    try {
        const ChatReply reply = _chat_completion(target->endpoint, request);
        // Cleared before the reply is parsed, because the server has answered by now; a badly
        // formed answer is not a connection problem.
        if (target->chat_server) chat_server_answered();
        const QString json_text = _extract_json_from_text(reply.content.trimmed());
        const int tokens = int(reply.total_tokens);
        nlohmann::ordered_json parsed;
        try {
            // Parse errors are handled apart from the other failures so that the line names the
            // decoding and not the communication. The count returned is then 0, although the
            // service did answer.
            parsed = nlohmann::ordered_json::parse(json_text.toStdString());
        } catch (const nlohmann::json::parse_error& e) {
            print_line(_redact(QStringLiteral("JSON decode error: ") + QString::fromUtf8(e.what()), key));
            return {};
        }
        // Passes the capped text, not the full one, so the normalising step works from the same
        // text the model was given.
        return {_normalise_article_data(parsed, capped), tokens};
    } catch (const ChatError& e) {
        // An exception thrown inside a handler is not caught by the later handlers of the same
        // try, so these leave the function and do not end up in the std::exception clause below.
        if (e.is_authentication()) {
            if (target->chat_server) throw key_refused_by(*target);
            throw OpenAIAuthError();
        }
        print_line(_redact(failure_prefix + QString::fromUtf8(e.what()), key));
        // The import then says why, rather than that the article could not be analysed.
        if (target->chat_server && e.is_no_connection()) throw chat_server_error(QString::fromUtf8(e.what()));
    } catch (const RequestCancelled&) {
        // RequestCancelled derives from std::runtime_error, so its clause must stand before the
        // one for std::exception. Otherwise a cancelled request would be reported as a failed one
        // and return empty data.
        throw;
    } catch (const std::exception& e) {
        // Also takes what _normalise_article_data may throw, so such an error ends as a printed
        // line and an empty result.
        print_line(_redact(failure_prefix + QString::fromUtf8(e.what()), key));
    }
    return {};
}

// Goes round the list of strategies, so the next attempt at the same text asks for a different
// opening. The remainder is taken twice because % in C++ keeps the sign of the left operand: with
// n = 5, attempt 7 gives 2, and attempt -1 gives -1, then 4. The list must not be empty, as n is
// the divisor.
QString _paraphrase_strategy(int attempt)
{
    const int n = int(PARAPHRASE_STRUCTURAL_STRATEGIES.size());
    return PARAPHRASE_STRUCTURAL_STRATEGIES.at(((attempt % n) + n) % n);
}

// Allows 1.6 output tokens per word, kept between 512 and 1200. 100 words give 160, raised to 512;
// 500 words give 800; 1000 words give 1600, lowered to 1200. A word is any run of characters
// without white space.
int _paraphrase_output_limit(const QString& text)
{
    static const QRegularExpression words(QStringLiteral(R"(\S+)"), QRegularExpression::UseUnicodePropertiesOption);
    qsizetype count = 0;
    for (auto it = words.globalMatch(text); it.hasNext(); it.next()) ++count;
    return int(std::min(1200.0, std::max(512.0, std::floor(double(count) * 1.6))));
}

QString _paraphrase_system_message(const QString& strategy_hint)
{
    return fill_placeholders(PARAPHRASE_SYSTEM_TEMPLATE, {{QStringLiteral("length_rule"), PARAPHRASE_LENGTH_RULE},
                                                          {QStringLiteral("strategy_hint"), strategy_hint}});
}

QString _paraphrase_user_message(const QString& text)
{
    return fill_placeholders(PARAPHRASE_USER_TEMPLATE, {{QStringLiteral("text"), text}});
}

// The attempt number affects only the strategy in the system message; the user message and the
// output limit depend on the text alone.
ChatRequest _paraphrase_request(const QString& model, const QString& text, int attempt)
{
    ChatRequest r;
    r.model = validate_model(model);
    r.messages = {{QStringLiteral("system"), _paraphrase_system_message(_paraphrase_strategy(attempt))},
                  {QStringLiteral("user"), _paraphrase_user_message(text)}};
    r.token_field = QStringLiteral("max_completion_tokens");
    r.max_output_tokens = _paraphrase_output_limit(text);
    return r;  // the client's default time-out and retries
}

// The prompt asks for no quotation marks, but a model may still wrap its answer in them. The trim
// at the end removes blanks that stood between the quotes and the text.
QString _strip_paraphrase_quotes(const QString& content)
{
    QString s = content.trimmed();
    s = text_util::strip_chars(s, u"\"");
    s = text_util::strip_chars(s, u"'");
    return s.trimmed();
}

// Blank input gives an empty string without looking for a key or sending a request. Otherwise the
// result is the paraphrase, or an exception: RequestCancelled passes through unchanged, and a
// missing key or a failed request arrives as std::runtime_error with a message ready to show.
QString paraphrase_text_with_gpt(const QString& text, const QString& model, int attempt)
{
    if (text.trimmed().isEmpty()) return QStringLiteral("");
    std::optional<Target> target;
    try {
        target = _target_for(model);
    } catch (const ChatServerError& e) {
        // Turned into a plain std::runtime_error with the same prefix as the request failures
        // below, so the caller sees one form of message. The problem is already recorded for
        // last_chat_server_problem() at this point.
        throw std::runtime_error(("Chat server error while paraphrasing: " + QString::fromUtf8(e.what())).toStdString());
    }
    if (!target) throw std::runtime_error(MISSING_KEY_MESSAGE.toStdString());
    const QString error_prefix = target->chat_server ? QStringLiteral("Chat server error while paraphrasing: ")
                                                     : QStringLiteral("OpenAI error while paraphrasing: ");
    ChatRequest request = _paraphrase_request(model, text, attempt);
    request.model = target->model;

    // This loop comes on top of the retries that _chat_completion makes within one call. It has no
    // end condition of its own: it is left by returning a paraphrase or by throwing. With
    // PARAPHRASE_TRIES at 3, tries runs through 0, 1 and 2, and a failure at 2 is thrown.
    for (int tries = 0;; ++tries) {
        QString failure;
        try {
            const QString content = _chat_completion(target->endpoint, request).content.trimmed();
            if (target->chat_server) chat_server_answered();
            if (!content.isEmpty()) return _strip_paraphrase_quotes(content);
            // An empty answer raises no exception, so it gets a failure text here and then passes
            // the same test as the others.
            failure = target->chat_server ? QStringLiteral("The chat server returned an empty paraphrase.")
                                          : QStringLiteral("OpenAI returned an empty paraphrase.");
        } catch (const RequestCancelled&) {
            // Leaves at once, ahead of the general clause, so that a cancelled request is neither
            // retried nor reworded.
            throw;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // Whether to try again is decided by the wording of the failure, not by its type or
        // status, so changing an error text can change the retrying. Only the failure is
        // lower-cased, so the entries of PARAPHRASE_TRANSIENT_WORDS must be in lower case to
        // match.
        const QString lower = failure.toLower();
        const bool transient = std::any_of(PARAPHRASE_TRANSIENT_WORDS.cbegin(), PARAPHRASE_TRANSIENT_WORDS.cend(),
                                           [&](const QString& w) { return lower.contains(w); });
        if (!transient || tries >= PARAPHRASE_TRIES - 1)
            throw std::runtime_error((error_prefix + failure).toStdString());
        // The wait is at least 0.8 and less than 1.5 seconds, since generateDouble() gives a value
        // from 0 up to but not including 1. A draw of 0.5 gives 1.15 seconds, passed on as 1150
        // milliseconds. The random part keeps several clients from retrying in step.
        const double seconds = 0.8 + QRandomGenerator::global()->generateDouble() * 0.7;
        logging::debug(logging::fmt("Paraphrase try %s failed (%s); trying again in %s seconds", tries + 1, failure,
                                    QString::number(seconds, 'f', 2)));
        event_wait::wait_processing_events(int(std::lround(seconds * 1000.0)));
    }
}

}  // namespace ai_handler
