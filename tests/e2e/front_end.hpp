#pragma once
// The front-end's side of the program's bridge for the end-to-end tests: the address and token from
// the launch file the program wrote, the session cookie that the token buys, and one command at a
// time over a kept-alive connection.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "server/support/http_client.hpp"

namespace korvel::e2e {

class FrontEnd {
 public:
  explicit FrontEnd(const std::filesystem::path& launch_file) {
    std::ifstream in(launch_file);
    const std::string page(std::istreambuf_iterator<char>(in), {});
    std::smatch match;
    static const std::regex address(R"(url=http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+))");
    if (!std::regex_search(page, match, address)) throw std::runtime_error("no address in the launch file");
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
    const auto answer = server::testkit::get(port_, "/?t=" + match[2].str());
    const std::optional<std::string> cookie = answer.header("Set-Cookie");
    if (!cookie) throw std::runtime_error("the token bought no cookie");
    cookie_ = cookie->substr(0, cookie->find(';'));
    connection_ = std::make_unique<server::testkit::HttpConnection>(port_);
  }

  std::uint16_t port() const { return port_; }
  // The headers a page of the bridge sends with its events socket.
  server::testkit::HeaderList page_headers() const {
    return {{"Cookie", cookie_}, {"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
  }

  // The command's result envelope; throws once the program is gone.
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args) {
    server::testkit::ClientRequest request;
    request.method = "POST";
    request.target = "/invoke";
    request.headers = {{"Cookie", cookie_},
                       {"Origin", "http://127.0.0.1:" + std::to_string(port_)},
                       {"Content-Type", "application/json"}};
    request.body = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
    const auto answer = connection_->request(request);
    if (answer.status != 200) throw std::runtime_error("invoke answered " + std::to_string(answer.status));
    // The bridge's answer carries the command's envelope.
    const nlohmann::json reply = nlohmann::json::parse(answer.body);
    if (!reply.value("ok", false)) throw std::runtime_error("invoke failed: " + answer.body);
    return reply.at("value");
  }

 private:
  std::uint16_t port_ = 0;
  std::string cookie_;
  std::unique_ptr<server::testkit::HttpConnection> connection_;
};

}  // namespace korvel::e2e
