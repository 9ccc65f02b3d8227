// The shared template fixture (test/fixtures/template-fixture.json), also read by the web miner's tests.
#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "qor/miner/template.h"

namespace qor::miner::test {

inline nlohmann::json load_fixture() {
  std::ifstream in(std::string(QOR_MINER_FIXTURE_DIR) + "/template-fixture.json");
  return nlohmann::json::parse(in);
}

inline Template fixture_template() { return *decode_template(load_fixture().at("template")); }

}  // namespace qor::miner::test
