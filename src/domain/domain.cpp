// Placeholder so the domain library has a translation unit until its first types land.
namespace korvel::domain {}
