#include "server/messages/client_outbound.hpp"

#include "server/messages/writing.hpp"

namespace korvel::server::messages {

using namespace detail;

namespace {

void write_align(std::string& out, const std::optional<domain::TextAlign>& align) {
  if (align) {
    write_text(out, domain::as_str(*align));
  } else {
    out += "null";
  }
}

void write_mode(std::string& out, const std::optional<domain::IconColorMode>& mode) {
  if (mode) {
    write_text(out, domain::as_str(*mode));
  } else {
    out += "null";
  }
}

}  // namespace

void serialize(std::string& out, const TitlePayload& title) {
  first_key(out, "value");
  write_optional_text(out, title.value);
  key(out, "align");
  write_align(out, title.align);
  key(out, "font");
  write_optional_text(out, title.font);
  key(out, "color");
  write_optional_text(out, title.color);
  key(out, "size");
  write_optional_i32(out, title.size);
  out.push_back('}');
}

void serialize(std::string& out, const IconPayload& icon) {
  first_key(out, "id");
  write_optional_i32(out, icon.id);
  key(out, "path");
  write_text(out, icon.path);
  key(out, "version");
  write_i32(out, icon.version);
  key(out, "color");
  write_optional_text(out, icon.color);
  key(out, "scale");
  write_optional_i32(out, icon.scale);
  key(out, "mode");
  write_mode(out, icon.mode);
  out.push_back('}');
}

void serialize(std::string& out, const ColorPayload& color) {
  first_key(out, "value");
  write_optional_text(out, color.value);
  out.push_back('}');
}

StatePayload StatePayload::of(const std::optional<domain::StateSnapshot>& snapshot) {
  if (!snapshot) {
    return {};
  }
  return StatePayload{snapshot->id, snapshot->title, snapshot->icon, snapshot->color};
}

void serialize(std::string& out, const StatePayload& state) {
  first_key(out, "id");
  write_optional_i32(out, state.id);
  key(out, "title");
  write_optional_record(out, state.title, serialize);
  key(out, "icon");
  write_optional_record(out, state.icon, serialize);
  key(out, "color");
  write_optional_record(out, state.color, serialize);
  out.push_back('}');
}

void serialize(std::string& out, const ItemPayload& item) {
  first_key(out, "id");
  write_i32(out, item.id);
  key(out, "boardId");
  write_i32(out, item.board_id);
  key(out, "row");
  write_i32(out, item.row);
  key(out, "col");
  write_i32(out, item.col);
  key(out, "state");
  serialize(out, item.state);
  out.push_back('}');
}

void serialize(std::string& out, const PagePayload& page) {
  first_key(out, "boardId");
  write_i32(out, page.board_id);
  key(out, "position");
  write_i32(out, page.position);
  out.push_back('}');
}

void serialize(std::string& out, const BoardStatePayload& board) {
  first_key(out, "boardId");
  write_i32(out, board.board_id);
  key(out, "uuid");
  write_text(out, board.uuid);
  key(out, "name");
  write_optional_text(out, board.name);
  key(out, "icon");
  write_optional_text(out, board.icon);
  key(out, "page");
  write_optional_record(out, board.page, serialize);
  key(out, "autoReturn");
  write_bool(out, board.auto_return);
  key(out, "items");
  write_records(out, board.items, serialize);
  out.push_back('}');
}

void serialize(std::string& out, const GetLayoutDto& layout) {
  first_key(out, "profileId");
  write_i32(out, layout.profile_id);
  key(out, "rows");
  write_optional_i32(out, layout.rows);
  key(out, "cols");
  write_optional_i32(out, layout.cols);
  out.push_back('}');
}

void serialize(std::string& out, const GetStyleDto& style) {
  first_key(out, "profileId");
  write_i32(out, style.profile_id);
  key(out, "spacing");
  write_optional_i32(out, style.spacing);
  key(out, "itemBorder");
  write_optional_i32(out, style.item_border);
  key(out, "itemBorderColor");
  write_optional_text(out, style.item_border_color);
  key(out, "itemBorderRadius");
  write_optional_i32(out, style.item_border_radius);
  key(out, "itemBackgroundColor");
  write_optional_text(out, style.item_background_color);
  key(out, "itemBackgroundImage");
  write_optional_text(out, style.item_background_image);
  key(out, "backgroundImage");
  write_optional_text(out, style.background_image);
  key(out, "backgroundColor");
  write_optional_text(out, style.background_color);
  out.push_back('}');
}

void serialize(std::string& out, const ClientStatePayload& state) {
  first_key(out, "clientUuid");
  write_text(out, state.client_uuid);
  key(out, "profileId");
  write_i32(out, state.profile_id);
  key(out, "boardId");
  write_i32(out, state.board_id);
  key(out, "boards");
  write_records(out, state.boards, serialize);
  key(out, "layout");
  serialize(out, state.layout);
  key(out, "style");
  serialize(out, state.style);
  out.push_back('}');
}

namespace {

struct OutboundEventWriter {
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
    serialize(out, e.payload);
  }
  void operator()(const ClientOutboundEvent::ProfileChanged& e) {
    open_message(out, "profileChanged");
    key(out, "payload");
    write_i32(out, e.profile_id);
  }
  void operator()(const ClientOutboundEvent::ItemsState& e) {
    open_message(out, "itemsState");
    key(out, "payload");
    write_records(out, e.items, serialize);
  }
  void operator()(const ClientOutboundEvent::CurrentStateChanged&) { open_message(out, "currentStateChanged"); }
};

}  // namespace

void ClientOutboundEvent::serialize(std::string& out) const {
  std::visit(OutboundEventWriter{out}, value);
  out.push_back('}');
}

std::expected<std::string, WriteError> ClientOutboundMessage::to_json() const {
  if (const auto* response = std::get_if<Response>(&value)) {
    return response->to_json();
  }
  return event_frame([&](std::string& out) { std::get<Event>(value).event.serialize(out); });
}

}  // namespace korvel::server::messages
