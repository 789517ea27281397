import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

function App() {
  return (
    <main className="cb-boot">
      <h1>Morvex Bot</h1>
    </main>
  );
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
