// Where the keyboard focus goes as the page changes. The page re-renders on
// every state change, so a move of the focus is planned while the state
// changes and carried out once the new elements exist.

export function focusCardTitle() {
  window.scrollTo({ top: 0 });
  document.getElementById("card-title")?.focus({ preventScroll: true });
}

export function focusElement(id) {
  return () => document.getElementById(id)?.focus();
}

// The feedback sits under the card, which a long model list pushes out of view.
function revealFeedback() {
  document.querySelector(".feedback .alert-error")?.scrollIntoView({ block: "nearest" });
}

/** The page's focus plan: what to focus after the next render, and where the focus goes back to. */
export function createFocusPlan() {
  let afterRender = null;
  let cardOnClose = false;
  let beforeBusy = null;
  return {
    /** A step change or a result moves the focus to the card's title, once any dialog has closed. */
    stateChanged({ moved, freshMessage, dialogOpen }) {
      if (moved) {
        if (!dialogOpen) afterRender = focusCardTitle;
        else cardOnClose = true;
      } else if (freshMessage && afterRender === null) {
        afterRender = revealFeedback;
      }
    },

    dialogOpened(focus) {
      afterRender = focus;
      cardOnClose = false;
    },

    /** Back to the control that opened the dialog, or to the card when that control is gone or the step moved. */
    dialogClosed(opener) {
      const toCard = cardOnClose || !opener || !opener.isConnected || opener.disabled;
      cardOnClose = false;
      afterRender = toCard ? focusCardTitle : () => opener.focus();
    },

    // Controls are disabled while a call runs, which drops the keyboard focus;
    // it goes back to where it was once the call is over.
    busyStarted() {
      beforeBusy = document.activeElement;
    },

    /** Called once the page shows the call as over. */
    busyEnded({ dialogOpen }) {
      const previous = beforeBusy;
      beforeBusy = null;
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (lost && previous?.isConnected && !previous.disabled && !dialogOpen) previous.focus();
    },

    rendered() {
      const task = afterRender;
      afterRender = null;
      if (task) task();
    },
  };
}

/** Tab and Shift+Tab cycle within the open dialog instead of leaving it. */
export function keepFocusInDialog(event) {
  const panel = document.querySelector(".dialog");
  if (!panel) return;
  const focusable = [...panel.querySelectorAll("button, input, select, textarea, summary, [href], [tabindex]")].filter(
    (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0,
  );
  if (focusable.length === 0) {
    event.preventDefault();
    panel.focus();
    return;
  }
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  const inside = panel.contains(document.activeElement);
  if (event.shiftKey && (document.activeElement === first || !inside || document.activeElement === panel)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}
