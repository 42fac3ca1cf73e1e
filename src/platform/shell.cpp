// The window: GTK and WebKitGTK.
