#include "server/messages/plugin_outbound.hpp"

#include "server/messages/writing.hpp"

namespace korvel::server::messages {

using namespace detail;

namespace {

struct HostRequestWriter {
  std::string& out;

  void operator()(const HostRequest::ResolveSource& r) {
    open_message(out, "resolveSource");
    key(out, "key");
    write_text(out, r.key);
    key(out, "itemId");
    write_i32(out, r.item_id);
    key(out, "args");
    write_carried(out, r.args);
  }
  void operator()(const HostRequest::ResolveOptions& r) {
    open_message(out, "resolveOptions");
    key(out, "key");
    write_text(out, r.key);
    key(out, "args");
    write_carried(out, r.args);
  }
  void operator()(const HostRequest::Trigger& r) {
    open_message(out, "trigger");
    key(out, "action");
    write_text(out, r.action);
    key(out, "uuid");
    write_text(out, r.uuid);
    key(out, "itemId");
    write_i32(out, r.item_id);
    key(out, "args");
    write_carried(out, r.args);
  }
};

}  // namespace

void PluginOutboundEvent::serialize(std::string& out) const {
  if (std::holds_alternative<Authenticated>(value)) {
    out += R"({"event":"authenticated"})";
  } else if (const auto* e = std::get_if<SendToPlugin>(&value)) {
    write_payload_message(out, "sendToPlugin", e->payload);
  } else {
    write_payload_message(out, "setPluginSettings", std::get<SetPluginSettings>(value).payload);
  }
}

void HostRequest::serialize(std::string& out) const {
  std::visit(HostRequestWriter{out}, value);
  out.push_back('}');
}

std::expected<std::string, WriteError> PluginOutboundMessage::to_json() const {
  if (const auto* response = std::get_if<Response>(&value)) {
    return response->to_json();
  }
  if (const auto* request = std::get_if<Request>(&value)) {
    if (auto ok = check_alternative(request->event.value); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    return request_frame("request", request->request_id, [&](std::string& out) { request->event.serialize(out); });
  }
  const auto& event = std::get<Event>(value).event;
  if (auto ok = check_alternative(event.value); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return event_frame([&](std::string& out) { event.serialize(out); });
}

void serialize(std::string& out, const EditorPluginInfo& info) {
  first_key(out, "version");
  write_text(out, info.version);
  out.push_back('}');
}

void EditorOutboundEvent::serialize(std::string& out) const {
  if (const auto* e = std::get_if<Authenticated>(&value)) {
    open_message(out, "authenticated");
    key(out, "plugin");
    write_optional_record(out, e->plugin, messages::serialize);
    out.push_back('}');
  } else {
    write_payload_message(out, "sendToEditor", std::get<SendToEditor>(value).payload);
  }
}

std::expected<std::string, WriteError> EditorOutboundMessage::to_json() const {
  if (const auto* response = std::get_if<Response>(&value)) {
    return response->to_json();
  }
  const auto& event = std::get<Event>(value).event;
  if (auto ok = check_alternative(event.value); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return event_frame([&](std::string& out) { event.serialize(out); });
}

}  // namespace korvel::server::messages
