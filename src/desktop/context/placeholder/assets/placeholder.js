// Asks the program to show its window, as the real front-end does once it has loaded.
fetch("/invoke", {
  method: "POST",
  headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ cmd: "reveal_main_window", args: {} }),
}).catch(() => {});
