#pragma once
// The deterministic clean-up of the fields that the AI model extracted from an article: seven
// pure steps, run in order, that turn the model's JSON object into the article-data map. None of
// them calls the service or throws; keys keep the object's order, and keys a step adds go last.
#include "modules/records.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

namespace ai_handler {

// Review field key -> text, in the model's order (values are QStrings).
using ArticleData = FieldMap;

// All seven steps: the parsed reply object and the capped article text in, the map out.
ArticleData _normalise_article_data(const nlohmann::ordered_json& parsed, const QString& capped_text);

// internal
// The steps one by one, in the order _normalise_article_data runs them.
ArticleData _post_process_article_data(const nlohmann::ordered_json& parsed);
ArticleData _repair_article_fields(ArticleData data, const QString& capped_text);
ArticleData _validate_article_fields(ArticleData data);
ArticleData _recover_theories_from_gpt_fields(ArticleData data);
ArticleData _enforce_theories_frameworks(ArticleData data);
ArticleData _enforce_key_constructs_concepts(ArticleData data);
ArticleData _filter_constructs_against_theories(ArticleData data);

// Matches of the named-theory pattern in `text`, left to right, without overlap.
QStringList _find_named_theories(const QString& text);

// The cleaning of one text value in the first step (quotes, placeholders, white space).
QString _clean_value(const QString& value);

// Order-keeping map helpers: a missing key reads as a null QString; setting a new key appends it.
QString _value(const ArticleData& data, const QString& key);
bool _has(const ArticleData& data, const QString& key);
void _set(ArticleData& data, const QString& key, const QString& value);

}  // namespace ai_handler
