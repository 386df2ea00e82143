import { Component, type ComponentChildren } from 'preact';

// A screen that throws shows a short notice in its place instead of blanking the window.
export class ErrorBoundary extends Component<{ children?: ComponentChildren; message: string }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error(error);
  }

  render() {
    return this.state.failed ? (
      <div class="panel screen-error" role="alert">
        <p>{this.props.message}</p>
      </div>
    ) : (
      this.props.children
    );
  }
}
