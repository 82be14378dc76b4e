/*
 * Connects the action runs to the rest of the application. make_run_deps checks the supplied parts
 * and gathers them into the one object the runs share, wrapping the plugin catalog in
 * CatalogDeclarations on the way. StoredRunNames looks up readable names for a step's item and
 * variable, with board_label supplying a name for boards that have none. Those names are only an
 * aid: when they cannot be read, a warning is logged and an empty place is returned.
 */
#include "application/action_service/run_adapters.hpp"

#include <string_view>
#include <utility>

#include "support/log/log.hpp"
#include "support/text/unicode.hpp"
#include "support/try.hpp"

namespace korvel::application::action_service {

CatalogDeclarations::CatalogDeclarations(std::shared_ptr<const domain::PluginCatalog> catalog)
    : catalog_(std::move(catalog)) {}

domain::Result<std::shared_ptr<const std::vector<domain::CatalogPlugin>>> CatalogDeclarations::plugins() const {
  return catalog_->snapshot();
}

// Trimming only decides whether the name is blank; the name itself is returned untrimmed.
// Otherwise the board is numbered by its place among the distinct boards: with ids 7, 7, 9 listed,
// board 9 becomes "Board 2". This needs a list that contains the board and keeps its repeated rows
// side by side.
std::string board_label(const domain::Board& board, const std::vector<domain::Board>& profile_boards) {
  if (board.name && !support::text::trim(*board.name).empty()) return *board.name;
  std::size_t place = 0;
  // Empty at first, and an empty optional equals no id, so the first board is counted.
  std::optional<std::int32_t> previous;
  for (const domain::Board& listed : profile_boards) {
    // A board with two page rows is listed once per row.
    if (listed.id == previous) continue;
    previous = listed.id;
    ++place;
    if (listed.id == board.id) break;
  }
  return "Board " + std::to_string(place);
}

StoredRunNames::StoredRunNames(std::shared_ptr<domain::ReadConnections> reads,
                               std::shared_ptr<const domain::ItemRepository> items,
                               std::shared_ptr<const domain::BoardRepository> boards,
                               std::shared_ptr<const domain::VariableRepository> variables)
    : reads_(std::move(reads)), items_(std::move(items)), boards_(std::move(boards)), variables_(std::move(variables)) {}

boost::asio::awaitable<StepPlace> StoredRunNames::place_of(std::optional<std::int32_t> item_id,
                                                           std::optional<std::string> variable_uuid) {
  if (!item_id && !variable_uuid) co_return StepPlace{};
  // The lambda owns copies of the repository pointers and of the arguments, so it refers neither
  // to this object nor to the coroutine's locals.
  auto read = [items = items_, boards = boards_, variables = variables_, item_id,
               variable_uuid = std::move(variable_uuid)](domain::DbConnection& db) -> domain::Result<StepPlace> {
    StepPlace place;
    if (item_id) {
      KORVEL_TRY(item, items->find(db, *item_id));
      // An item that is not found is no error: its fields stay unset and the variable is still
      // looked up.
      if (*item) {
        const domain::Item& found = **item;
        // Row and column are shifted to count from one: row 0, column 2 gives 1 and 3.
        place.item_cell = std::pair(found.row + 1, found.col + 1);
        if (found.state && found.state->title && found.state->title->value &&
            !support::text::trim(*found.state->title->value).empty()) {
          place.item_title = *found.state->title->value;
        }
        KORVEL_TRY(board, boards->find(db, found.board_id));
        if (*board) {
          // The whole profile's boards are read because an unnamed board is labelled by its place
          // among them.
          KORVEL_TRY(listed, boards->list_by_profile(db, (*board)->profile_id));
          place.board = board_label(**board, *listed);
        }
      }
    }
    if (variable_uuid) {
      KORVEL_TRY(variable, variables->find_by_uuid(db, *variable_uuid));
      if (*variable) place.variable = (*variable)->name;
    }
    return place;
  };
  auto place = co_await domain::read_with<StepPlace>(*reads_, std::move(read));
  // The result is all or nothing: a failed read also drops the names found before it.
  if (!place) {
    KLOG(warn, "application::services::action_service", "The names of a failed step cannot be read",
         {{"error", place.error().to_string()}});
    co_return StepPlace{};
  }
  co_return std::move(*place);
}

namespace {

// Reports a missing part by its name while the dependencies are put together, before any run uses
// them.
template <class Part>
std::shared_ptr<Part> required(std::shared_ptr<Part> part, std::string_view name) {
  if (!part) support::log::fatal("application::services::action_service", "Run part missing", {{"part", name}});
  return part;
}

}  // namespace

std::shared_ptr<const interpreter::RunDeps> make_run_deps(RunParts parts) {
  auto deps = std::make_shared<interpreter::RunDeps>();
  deps->states = required(std::move(parts.states), "states");
  deps->audio = required(std::move(parts.audio), "audio");
  deps->hotkeys = required(std::move(parts.hotkeys), "hotkeys");
  deps->resolvers = required(std::move(parts.resolvers), "resolvers");
  deps->plugin_actions = required(std::move(parts.plugin_actions), "plugin_actions");
  // The catalog is checked before it is wrapped, since the wrapper would be non-null even around a
  // null catalog.
  deps->catalog = std::make_shared<CatalogDeclarations>(required(std::move(parts.catalog), "catalog"));
  deps->variables = required(std::move(parts.variables), "variables");
  deps->clients = required(std::move(parts.clients), "clients");
  deps->notifier = required(std::move(parts.notifier), "notifier");
  deps->usage = required(std::move(parts.usage), "usage");
  // The timer may be left out and then defaults to SteadyRunTimer.
  deps->timer = parts.timer ? std::move(parts.timer) : std::make_shared<SteadyRunTimer>();
  // The window and the names are passed on unchecked and may be null, so code using them has to
  // test them first.
  deps->window = std::move(parts.window);
  deps->names = std::move(parts.names);
  return deps;
}

}  // namespace korvel::application::action_service
