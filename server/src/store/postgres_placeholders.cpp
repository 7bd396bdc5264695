#include "store/postgres_placeholders.hpp"

namespace orlo::server {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the quoted text or comment starting at `i` ends (one past it).
std::size_t skipQuoted(std::string_view sql, std::size_t i) {
    const char open = sql[i];
    if (open == '\'' || open == '"') {
        // A doubled quote stands for itself and does not end the text.
        for (std::size_t j = i + 1; j < sql.size(); ++j) {
            if (sql[j] != open) continue;
            if (j + 1 < sql.size() && sql[j + 1] == open) {
                ++j;
                continue;
            }
            return j + 1;
        }
        return sql.size();
    }
    if (sql.substr(i, 2) == "--") {
        const std::size_t end = sql.find('\n', i);
        return end == std::string_view::npos ? sql.size() : end + 1;
    }
    if (sql.substr(i, 2) == "/*") {
        const std::size_t end = sql.find("*/", i + 2);
        return end == std::string_view::npos ? sql.size() : end + 2;
    }
    return i;
}

}  // namespace

std::string postgresPlaceholders(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    long highest = 0;
    for (std::size_t i = 0; i < sql.size();) {
        if (const std::size_t end = skipQuoted(sql, i); end != i) {
            out.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        if (sql[i] != '?') {
            out.push_back(sql[i++]);
            continue;
        }
        std::size_t digits = i + 1;
        long number = 0;
        while (digits < sql.size() && isDigit(sql[digits]) && number < 100000) {
            number = number * 10 + (sql[digits++] - '0');
        }
        if (digits == i + 1) number = highest + 1;
        if (number > highest) highest = number;
        out += '$';
        out += std::to_string(number);
        i = digits;
    }
    return out;
}

}  // namespace orlo::server
