// Stylesheets and fonts are imported for their effect; the bundler turns them into files.
declare module "*.css";
declare module "@fontsource-variable/inter";
// How many boards a profile's pager holds, as the program declares it (put in by the build).
declare const __PAGER_CAPACITY__: number;
