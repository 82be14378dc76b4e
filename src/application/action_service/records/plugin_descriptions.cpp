/*
 * Moves the declarations of a plugin's sources and events into the front-end's records; the outer
 * converters call the inner ones for each parameter or field, in declared order.
 */
#include "application/action_service/records/plugin_descriptions.hpp"

#include <utility>

namespace korvel::application::action_service::records {

SourceParamDto SourceParamDto::from_param(domain::RawSourceParam param) {
  // Values are matched to members by position, and the first three are all strings, so reordering
  // the struct would mix them up without a compile error.
  return {std::move(param.key), std::move(param.name), std::move(param.editor), std::move(param.options)};
}

PluginSourceDto PluginSourceDto::from_source(domain::RawSource source) {
  // The empty braces hold the place of params, which is filled below.
  PluginSourceDto dto{std::move(source.key), std::move(source.name), std::move(source.type), {},
                      std::move(source.operand)};
  dto.params.reserve(source.params.size());
  for (auto& param : source.params) dto.params.push_back(SourceParamDto::from_param(std::move(param)));
  return dto;
}

EventFieldDto EventFieldDto::from_field(domain::RawEventField field) {
  return {std::move(field.key), std::move(field.name), std::move(field.type), std::move(field.operand)};
}

PluginEventDto PluginEventDto::from_event(domain::RawEvent event) {
  PluginEventDto dto{std::move(event.type), std::move(event.name), {}};
  dto.fields.reserve(event.fields.size());
  for (auto& field : event.fields) dto.fields.push_back(EventFieldDto::from_field(std::move(field)));
  return dto;
}

}  // namespace korvel::application::action_service::records
