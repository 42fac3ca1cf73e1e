// Runs before the first paint so that a dark window never flashes light.
// The page script owns the theme from then on.
(function () {
  var theme = "light";
  try {
    if (window.localStorage.getItem("zenvra-connect.theme") === "dark") theme = "dark";
  } catch (error) {
    // Storage unavailable: the light theme.
  }
  document.documentElement.setAttribute("data-theme", theme);
})();
