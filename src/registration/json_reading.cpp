/*
 * Parses straight from the string's buffer by length, so a zero byte does not end the text, and
 * reports a jsoncpp exception like an ordinary syntax error.
 */
#include "json_reading.h"

#include <memory>

bool Registration::Detail::ReadJson(const std::string& text, Json::Value& root, std::string& errors)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception& exception) {
        errors = exception.what();
        return false;
    }
}
