// Runs before the first paint so that a dark window never flashes light. The user's choice in
// the app wins; without one, the system's preference.
// The page script owns the theme from then on.
(function () {
  var theme = null;
  try {
    var stored = window.localStorage.getItem("zenvra-connect.theme");
    if (stored === "dark" || stored === "light") theme = stored;
  } catch (error) {
    // Storage unavailable: the system's theme.
  }
  if (theme === null) {
    try {
      theme = window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
    } catch (error) {
      theme = "light";
    }
  }
  document.documentElement.setAttribute("data-theme", theme);
})();
