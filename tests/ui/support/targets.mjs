// One settings file of a VS Code-family client as the status report lists it, for the page's
// tests that need targets without a real home; `extra` overrides any member.
export const target = (name, editor, scope, extra = {}) => ({
  name,
  editor,
  scope,
  flatpak: false,
  profile: null,
  path: `/home/user/${name}/settings.json`,
  label: `${editor} 设置`,
  exists: true,
  extensionInstalled: true,
  problem: null,
  ...extra,
});
