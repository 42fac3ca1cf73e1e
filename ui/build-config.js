// The build fills these in from its own settings when it embeds the page.
export const DEFAULT_STATION_URL = "@ZENVRA_DEFAULT_STATION_URL@";
export const VERSION = "@ZENVRA_VERSION@";
