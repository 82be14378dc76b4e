#include "server/messages/client_outbound.hpp"

#include "server/messages/writing.hpp"

namespace korvel::server::messages {

using namespace detail;

void TitlePayload::serialize(std::string& out) const {
  first_key(out, "value");
  write_optional_text(out, value);
  key(out, "align");
  write_optional_text(out, align);
  key(out, "font");
  write_optional_text(out, font);
  key(out, "color");
  write_optional_text(out, color);
  key(out, "size");
  write_optional_i32(out, size);
  out.push_back('}');
}

void IconPayload::serialize(std::string& out) const {
  first_key(out, "id");
  write_optional_i32(out, id);
  key(out, "path");
  write_text(out, path);
  key(out, "version");
  write_i32(out, version);
  key(out, "color");
  write_optional_text(out, color);
  key(out, "scale");
  write_optional_i32(out, scale);
  key(out, "mode");
  write_optional_text(out, mode);
  out.push_back('}');
}

void ColorPayload::serialize(std::string& out) const {
  first_key(out, "value");
  write_optional_text(out, value);
  out.push_back('}');
}

void StatePayload::serialize(std::string& out) const {
  first_key(out, "id");
  write_optional_i32(out, id);
  key(out, "title");
  write_optional_record(out, title);
  key(out, "icon");
  write_optional_record(out, icon);
  key(out, "color");
  write_optional_record(out, color);
  out.push_back('}');
}

void ItemPayload::serialize(std::string& out) const {
  first_key(out, "id");
  write_i32(out, id);
  key(out, "boardId");
  write_i32(out, board_id);
  key(out, "row");
  write_i32(out, row);
  key(out, "col");
  write_i32(out, col);
  key(out, "state");
  state.serialize(out);
  out.push_back('}');
}

void PagePayload::serialize(std::string& out) const {
  first_key(out, "boardId");
  write_i32(out, board_id);
  key(out, "position");
  write_i32(out, position);
  out.push_back('}');
}

void BoardStatePayload::serialize(std::string& out) const {
  first_key(out, "boardId");
  write_i32(out, board_id);
  key(out, "uuid");
  write_text(out, uuid);
  key(out, "name");
  write_optional_text(out, name);
  key(out, "icon");
  write_optional_text(out, icon);
  key(out, "page");
  write_optional_record(out, page);
  key(out, "autoReturn");
  write_bool(out, auto_return);
  key(out, "items");
  write_records(out, items);
  out.push_back('}');
}

void GetLayoutDto::serialize(std::string& out) const {
  first_key(out, "profileId");
  write_i32(out, profile_id);
  key(out, "rows");
  write_optional_i32(out, rows);
  key(out, "cols");
  write_optional_i32(out, cols);
  out.push_back('}');
}

void GetStyleDto::serialize(std::string& out) const {
  first_key(out, "profileId");
  write_i32(out, profile_id);
  key(out, "spacing");
  write_optional_i32(out, spacing);
  key(out, "itemBorder");
  write_optional_i32(out, item_border);
  key(out, "itemBorderColor");
  write_optional_text(out, item_border_color);
  key(out, "itemBorderRadius");
  write_optional_i32(out, item_border_radius);
  key(out, "itemBackgroundColor");
  write_optional_text(out, item_background_color);
  key(out, "itemBackgroundImage");
  write_optional_text(out, item_background_image);
  key(out, "backgroundImage");
  write_optional_text(out, background_image);
  key(out, "backgroundColor");
  write_optional_text(out, background_color);
  out.push_back('}');
}

void ClientStatePayload::serialize(std::string& out) const {
  first_key(out, "clientUuid");
  write_text(out, client_uuid);
  key(out, "profileId");
  write_i32(out, profile_id);
  key(out, "boardId");
  write_i32(out, board_id);
  key(out, "boards");
  write_records(out, boards);
  key(out, "layout");
  layout.serialize(out);
  key(out, "style");
  style.serialize(out);
  out.push_back('}');
}

namespace {

struct EventWriter {
  std::string& out;

  void operator()(const ClientOutboundEvent::ConnectionPending&) { open_message(out, "connectionPending"); }
  void operator()(const ClientOutboundEvent::ConnectionRejected& e) {
    open_message(out, "connectionRejected");
    key(out, "reason");
    out += e.reason == RejectionReason::blocked ? R"("Blocked")" : R"("Denied")";
  }
  void operator()(const ClientOutboundEvent::ClientDeleted&) { open_message(out, "clientDeleted"); }
  void operator()(const ClientOutboundEvent::ClientState& e) {
    open_message(out, "clientState");
    key(out, "payload");
    e.payload.serialize(out);
  }
  void operator()(const ClientOutboundEvent::ProfileChanged& e) {
    open_message(out, "profileChanged");
    key(out, "payload");
    write_i32(out, e.profile_id);
  }
  void operator()(const ClientOutboundEvent::ItemsState& e) {
    open_message(out, "itemsState");
    key(out, "payload");
    write_records(out, e.items);
  }
  void operator()(const ClientOutboundEvent::CurrentStateChanged&) { open_message(out, "currentStateChanged"); }
};

}  // namespace

void ClientOutboundEvent::serialize(std::string& out) const {
  std::visit(EventWriter{out}, value);
  out.push_back('}');
}

std::expected<std::string, WriteError> ClientOutboundMessage::to_json() const {
  if (const auto* response = std::get_if<Response>(&value)) {
    return response->to_json();
  }
  return event_frame([&](std::string& out) { std::get<Event>(value).event.serialize(out); });
}

}  // namespace korvel::server::messages
