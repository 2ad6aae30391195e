import type { MouseEvent } from "react";
import { invoke, startDrag } from "./shell";

export function MiniPlayer() {
  // The whole panel moves the window; its buttons keep their clicks.
  const onPanelMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest("button")) return;
    void startDrag();
  };

  return (
    <div
      onMouseDown={onPanelMouseDown}
      style={{
        height: "100%",
        boxSizing: "border-box",
        background: "#1c1713",
        display: "flex",
        alignItems: "center",
        justifyContent: "space-between",
        gap: 8,
        padding: "0 16px",
        cursor: "default",
      }}
    >
      <span style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <img src="/cassette.svg" width={28} height={28} alt="" draggable={false} />
        <strong>Zunavo</strong>
      </span>
      <span style={{ display: "flex", gap: 8 }}>
        <button type="button" onClick={() => void invoke("show_main_window")}>
          Show
        </button>
        <button type="button" onClick={() => void invoke("toggle_mini_player")}>
          Close
        </button>
      </span>
    </div>
  );
}
