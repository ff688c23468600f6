// A table for the exchange file's tests, from its home area code and exchanges.
#pragma once

#include <initializer_list>
#include <string_view>

#include "exchange/exchange.h"

namespace dialsift {

/// The table with home area code `home` and `exchanges`, in the order given.
inline ExchangeTable Table(std::string_view home,
                           std::initializer_list<std::string_view> exchanges) {
  ExchangeTable table;
  table.HomeAreaCode = ShortText(home);
  for (const std::string_view exchange : exchanges) table.Exchanges.emplace_back(exchange);
  return table;
}

}  // namespace dialsift
