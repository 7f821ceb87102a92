#pragma once
// Arguments of a fixed set of values, read one way for a tool's handler, its
// question and its refusal: one table per argument takes each word the tool
// knows (synonyms too) to the value the handler acts on. A word outside the
// table is no value at all, never the nearest or the default one.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools.h"

namespace tamsel {

template <class Value>
struct WordMeaning {
    std::string_view word;  // lower case
    Value value;
};

// The value a word (already lower case) names in table; none outside it.
template <class Value, std::size_t N>
std::optional<Value> meaningOf(const WordMeaning<Value> (&table)[N], std::string_view word) {
    for (const auto& w : table)
        if (w.word == word) return w.value;
    return std::nullopt;
}

// The value args[key] names, read by argWord (def when the key is missing).
template <class Value, std::size_t N>
std::optional<Value> argMeaning(const nlohmann::json& args, const char* key, std::string_view def,
                                const WordMeaning<Value> (&table)[N]) {
    return meaningOf(table, argWord(args, key, def));
}

// The argument and every word of its table, for the tool's record.
template <class Value, std::size_t N>
ArgChoice argChoice(const char* key, const WordMeaning<Value> (&table)[N]) {
    ArgChoice choice{key, {}};
    for (const auto& w : table) choice.words.emplace_back(w.word);
    return choice;
}

}  // namespace tamsel
