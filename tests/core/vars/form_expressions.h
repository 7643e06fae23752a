// The regular expressions of the number, date and time forms as the comparison of value texts
// is defined by them (ECMAScript grammar, matched against the whole text), each with the user
// pattern a date or time form gives: the oracle of the hand-written matchers and of the
// recognition built on them.
#pragma once

struct FormExpression {
  const wchar_t* pattern;
  const wchar_t* expression;
};

inline constexpr const wchar_t* kNumberExpression = L"^(?=.)([+-]?([0-9]*)(\\.([0-9]+))?)$";

// In the order they are tried.
inline constexpr FormExpression kDateExpressions[] = {
    {L"MM/dd/yyyy", L"^([1-9]|0[1-9]|1[012])\\/([1-9]|[123]0|[012][1-9]|31)\\/(19[0-9]{2}|2[0-9]{3})$"},
    {L"MM-dd-yyyy", L"^([1-9]|0[1-9]|1[012])-([1-9]|[123]0|[012][1-9]|31)-(19[0-9]{2}|2[0-9]{3})$"},
    {L"dd/MM/yyyy", L"^([1-9]|[123]0|[012][1-9]|31)\\/([1-9]|0[1-9]|1[012])\\/(19[0-9]{2}|2[0-9]{3})$"},
    {L"dd-MM-yyyy", L"^([1-9]|[123]0|[012][1-9]|31)-([1-9]|0[1-9]|1[012])-(19[0-9]{2}|2[0-9]{3})$"},
    {L"yyyy-MM-dd", L"^(19[0-9]{2}|2[0-9]{3})-([1-9]|0[1-9]|1[012])-([1-9]|[123]0|[012][1-9]|31)$"},
};
inline constexpr FormExpression kTimeExpressions[] = {
    {L"hh:mm:ss tt", L"^([1-9]|0[1-9]|1[012]):([0-9]|[0-5][0-9]):([0-9]|[0-5][0-9])([ ]+[APap][mM])$"},
    {L"hh:mm tt", L"^([1-9]|0[1-9]|1[012]):([0-9]|[0-5][0-9])([ ]+[APap][mM])$"},
    {L"HH:mm:ss", L"^([0-9]|[0-1][0-9]|2[0-3]):([0-9]|[0-5][0-9]):([0-9]|[0-5][0-9])$"},
    {L"HH:mm", L"^([0-9]|[0-1][0-9]|2[0-3]):([0-9]|[0-5][0-9])$"},
};
