import { useEffect, useState } from "react";
import { invoke } from "./shell";

interface AppInfo {
  name: string;
  version: string;
}

export default function App() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke<AppInfo>("app_info").then(setInfo, (err) => setError(String(err)));
  }, []);

  const toggleMini = () => {
    invoke("toggle_mini_player").catch(() => {});
  };

  return (
    <main style={{ padding: 24, display: "flex", flexDirection: "column", gap: 12 }}>
      <header style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <img src="/cassette.svg" width={28} height={28} alt="" />
        <h1 style={{ margin: 0, fontSize: 22 }}>Zunavo</h1>
        {info && <span data-testid="version">{info.version}</span>}
      </header>
      {error && <p role="alert">{error}</p>}
      <div>
        <button type="button" onClick={toggleMini}>
          Mini Player
        </button>
      </div>
    </main>
  );
}
