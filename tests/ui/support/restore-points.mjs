// Restore points as the backend reports them, for the restore dialog's tests.

/** A point with nothing to restore, changed by `overrides`. */
export const point = (client, overrides = {}) => ({
  client,
  available: false,
  pending: false,
  createdAt: null,
  files: [],
  reviewId: null,
  error: null,
  ...overrides,
});

/** A point that can be restored: one unchanged file and a review id of the client's own. */
export const ready = (client, overrides = {}) =>
  point(client, {
    available: true,
    createdAt: 1760000000,
    reviewId: `${client.length}`.repeat(64).slice(0, 64),
    files: [{ label: "Codex 原有服务商、模型与设置", path: "/home/u/.codex/config.toml", existedBefore: true, modifiedSinceImport: false }],
    ...overrides,
  });
